// portcopy: copies a print job from standard input to the printer port on standard output.
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/command/command.h"
#include "portcopy/copy.h"
#include "portcopy/messages.h"
#include "portcopy/settings.h"
#include "portcopy/speed.h"
#include "portcopy/status.h"
#include "portcopy/tidbit.h"

using namespace portcopy;

namespace {

// The optional cps operand; a negative or malformed one counts as absent.
long cps_argument(int argc, char** argv, int first) {
    // With "-r" alone argc is 2 and `first` is 2, so there is no operand to read.
    if (first >= argc) return -1;
    char* end;
    // strtol sets errno on overflow but never clears it, so an old value would make a good number
    // look malformed.
    errno = 0;
    long v = std::strtol(argv[first], &end, 10);
    if (end == argv[first] || *end != '\0' || errno != 0) return -1;
    return v;
}

// A handler the run depends on could not be installed.
[[noreturn]] void signals_failed(int err) {
    errno = err;
    command::die(1, "sigaction");
}

}  // namespace

int main(int argc, char** argv) {
    command::set_name_from(argc > 0 ? argv[0] : nullptr, "portcopy");
    std::setlocale(LC_ALL, "");
    textdomain("QRVX_OST_OSCMD");
    // Has to follow setlocale and textdomain, which decide what gettext returns, and to precede
    // install_handlers, as a handler can run at once and only reads the prepared texts.
    prepare_messages();
    if (int err = install_handlers()) signals_failed(err);

    int first = 1;
    bool rate_report = false;
    if (argc > 1 && std::strcmp(argv[1], "-r") == 0) {
        rate_report = true;
        first = 2;
    }

    struct stat out_st, in_st;
    if (::fstat(1, &out_st) != 0)
        die_with(2, gettext("Can't stat output (%s);\nincorrect use of portcopy!\n"),
                 error_text(errno));
    if (::fstat(0, &in_st) != 0)
        die_with(1, gettext("Can't stat input (%s);\nincorrect use of portcopy!\n"),
                 error_text(errno));

    copy_settings s;
    s.status = choose_status_fn(1);
    s.rate_report = rate_report;

    // Copying a regular file onto itself could feed the job with its own output. Devices are
    // exempt, since one terminal may properly serve as both ends.
    bool device = S_ISCHR(out_st.st_mode) || S_ISBLK(out_st.st_mode);
    if (!device && in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino)
        die(4, gettext("Input and output are identical; incorrect use of portcopy!\n"));

    const char* term = std::getenv("TERM");
    if (!term || !*term) die(3, gettext("No TERM variable defined! Trouble with the Spooler!\n"));
    int cps = -1;
    // "unknown" skips the terminfo lookup and leaves cps at -1, which sets no cap.
    if (std::strcmp(term, "unknown") != 0 && tidbit(term, "cps", &cps) != 0)
        die_with(3,
                 gettext("Trouble identifying printer type \"%s\"; check the Terminfo database.\n"),
                 term);

    // For example, 9600 baud with no caps gives 960 characters per second and 2 seconds for a
    // write.
    s.timeout =
        write_timeout(chars_per_second(line_speed(1), cps, cps_argument(argc, argv, first)));
    // The handler must be in place before copy_job arms the first alarm; the default action of
    // SIGALRM would end the program without a message.
    if (s.timeout) {
        if (int err = install_alarm_handler()) signals_failed(err);
    }
    return command::end_output(copy_job(s));
}
