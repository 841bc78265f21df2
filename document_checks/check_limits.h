// The limits of the checks: every key of the [CHECKS] section with its default, and
// the checks switched off.
#pragma once

#include <map>
#include <set>
#include <string>

namespace kx72::checks {

struct LimitKey {
    const char* key;
    double default_value;
};

// Every limit, in the order they are documented.
extern const LimitKey kLimitKeys[];
extern const int kLimitKeyCount;
// Every check's name, in the order findings are given.
extern const char* const kCheckNames[];
extern const int kCheckCount;

class Limits {
  public:
    Limits();
    double operator[](const std::string& key) const { return values_.at(key); }
    bool Has(const std::string& key) const { return values_.count(key) != 0; }
    // false for an unknown key; `*number_ok` false for a value that is not a number.
    bool Set(const std::string& key, const std::string& value, bool* number_ok);
    bool On(const std::string& check) const { return off_.count(check) == 0; }

  private:
    std::map<std::string, double> values_;
    std::set<std::string> off_;
};

}  // namespace kx72::checks
