// Lists of IDs and of users that filter the processes shown.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace taskmon {

// A list of numbers (process IDs, processors, processor sets, projects, tasks).
class id_list {
  public:
    // add_element: appends a number.
    void add_element(int64_t v) { items_.push_back(v); }
    // has_element: true when the list is empty or holds v.
    bool has_element(int64_t v) const;
    // foreach_element: calls f for each number; true when the list was not empty.
    bool foreach_element(const std::function<void(int64_t)>& f) const;
    bool empty() const { return items_.empty(); }
    const std::vector<int64_t>& items() const { return items_; }

  private:
    std::vector<int64_t> items_;
};

// A list of users: {user ID, name of at most 7 characters}.
class uid_list {
  public:
    struct user {
        uid_t uid;
        char name[8];
    };
    // add_uid: a user ID (an item starting with a digit, converted by Atoi)
    // or a user name; an unknown name ends the program.
    void add_uid(const char* item);
    // has_uid: true when the list is empty or holds uid.
    bool has_uid(uid_t uid) const;
    bool empty() const { return users_.empty(); }
    const std::vector<user>& users() const { return users_; }

  private:
    std::vector<user> users_;
};

// The user name of an ID (the number when the password database has none),
// remembered for the run.
const char* pwd_getname(uid_t uid);

}  // namespace taskmon
