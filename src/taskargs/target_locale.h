// The target's locale, taken from its environment, and the conversion of its
// strings into the caller's code set.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <vector>

namespace taskargs {

// The locale the environment strings give a process: LC_ALL (non-empty),
// else per category LC_CTYPE ... LC_MESSAGES, else LANG, else "C"; an empty
// value counts as unset. One name
// when every category has the same one, else "/CTYPE/NUMERIC/TIME/COLLATE/
// MONETARY/MESSAGES".
std::string derive_locale(const std::vector<std::optional<std::string>>& env);

// Switches every category to `locale` (a name or the composite form above);
// false when one of them is not available. A failed switch may leave some
// categories switched: callers switch back with restore_locale().
bool switch_locale(const std::string& locale);
// Back to the caller's locale, from its environment.
void restore_locale();

// How one target's strings are shown.
class display {
  public:
    // Sets the display up for a target in `target_locale`: ASCII mode when
    // asked for or the target's locale is C or POSIX; a conversion from the
    // target's code set when it differs from ours. A warning goes to standard
    // error when the target's locale is not available here. Throws fatal when
    // the conversion cannot be set up.
    display(const std::string& target_locale, bool ascii);
    ~display();
    display(const display&) = delete;
    display& operator=(const display&) = delete;

    // The string as the caller's terminal shows it.
    std::string show(const std::string& s) const;
    bool converting() const { return conv_ != reinterpret_cast<iconv_t>(-1); }
    bool ascii() const { return ascii_; }

  private:
    // The converted text; none when the conversion gives up on it.
    std::optional<std::string> convert(const std::string& s) const;

    std::string target_locale_;
    bool ascii_;
    iconv_t conv_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace taskargs
