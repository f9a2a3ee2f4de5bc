/* Fuzz seed: a small library with a hidden version, data, TLS and a reduced symbol. */
int data_v1[2] = {1, 2};
__thread int tls_v1;
int f_v1(void) {
    return 1;
}
int f_v2(void) {
    return 2;
}
int f_old(void) {
    return 3;
}
int f_new(void) {
    return 4;
}
__asm__(".symver f_old, f@VERS_1.0");
__asm__(".symver f_new, f@@VERS_1.1");
static int local_one(void) {
    return 5;
}
int reduced_one(void) {
    return local_one();
}
