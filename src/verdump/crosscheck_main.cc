// Does nothing and exits with status 0, main's implicit return value.
int main(){}
