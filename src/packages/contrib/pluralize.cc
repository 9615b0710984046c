// pluralize(): the English plural of a short noun phrase ("a sword of
// power" -> "swords of power").
#include <strings.h>

#include <algorithm>
#include <string>

#include "packages/core/string_value.h"
#include "vm/internal/base/interpret.h"

namespace {

// An irregular word: `cut` characters come off its end and `suffix` goes
// on; cut -1 leaves the text unchanged.
struct Irregular {
  // Compared with the last word of the phrase without regard to case.
  const char *word;
  int cut;
  const char *suffix;
};

// Consulted before the ending rules, so an entry also shields a word from them: without "human"
// the "man" rule would give "humen", and without "roof" the f rule would give "rooves".
constexpr Irregular IRREGULARS[] = {
    {"are", 3, "is"},     {"bus", 0, "es"},     {"bonus", 0, "es"},   {"child", 0, "ren"},
    {"cliff", 0, "s"},    {"datum", 2, "a"},    {"die", 1, "ce"},     {"deer", -1, ""},
    {"do", 0, "es"},      {"dynamo", 0, "s"},   {"foot", 3, "eet"},   {"fish", -1, ""},
    {"forum", 2, "a"},    {"fife", 0, "s"},     {"glasses", -1, ""},  {"goose", 4, "eese"},
    {"go", 0, "es"},      {"gum", 0, "s"},      {"giraffe", 0, "s"},  {"human", 0, "s"},
    {"have", 2, "s"},     {"index", 2, "ices"}, {"louse", 4, "ice"},  {"lotus", 0, "s"},
    {"mackerel", -1, ""}, {"moose", -1, ""},    {"mouse", 4, "ice"},  {"matrix", 1, "ces"},
    {"mech", 0, "s"},     {"marquis", 0, "es"}, {"ox", 0, "en"},      {"pants", -1, ""},
    {"penis", 0, "es"},   {"quaff", 0, "s"},    {"remains", -1, ""},  {"roof", 0, "s"},
    {"sniff", 0, "s"},    {"sheep", -1, ""},    {"sphinx", 1, "ges"}, {"staff", 2, "ves"},
    {"safe", 0, "s"},     {"shaman", 0, "s"},   {"thief", 1, "ves"},  {"tooth", 4, "eeth"},
    {"talisman", 0, "s"}, {"vax", 0, "en"},     {"virus", 0, "es"},   {"was", 2, "ere"},
};

inline bool lower_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// The rule for text t (article removed): characters to cut and the suffix;
// cut -1 keeps t unchanged.
Irregular rule_for(const std::string &t) {
  size_t n = t.size();
  size_t blank = t.rfind(' ');
  // The table sees just the word after the last blank, so "iron tooth" matches "tooth": 4
  // characters off and "eeth" on make "iron teeth".
  std::string last = blank == std::string::npos ? t : t.substr(blank + 1);
  for (const Irregular &r : IRREGULARS)
    if (strcasecmp(last.c_str(), r.word) == 0) return r;
  // Reached when the article was the entire phrase, as in "a "; it also keeps t[n - 1] below in
  // range.
  if (n == 0) return {"", 0, "s"};

  char l = static_cast<char>(tolower(static_cast<unsigned char>(t[n - 1])));
  bool has_p = n >= 2;
  char p = has_p ? t[n - 2] : '\0';
  switch (l) {
    // "knife" loses 2 characters and becomes "knives"; "sword blade" just gains an s.
    case 'e':
      return (p == 'f' || p == 'F') ? Irregular{"", 2, "ves"} : Irregular{"", 0, "s"};
    // "wolf" becomes "wolves", while "chief" and "cuff" keep their f.
    case 'f':
      return (p == 'e' || p == 'E' || p == 'f' || p == 'F') ? Irregular{"", 0, "s"}
                                                            : Irregular{"", 1, "ves"};
    case 'h':
      return (p == 'c' || p == 's') ? Irregular{"", 0, "es"} : Irregular{"", 0, "s"};
    // The length test keeps n - 3 from wrapping below zero; "woman" becomes "women".
    case 'n':
      return (n > 2 && t.compare(n - 3, 3, "man") == 0) ? Irregular{"", 3, "men"}
                                                        : Irregular{"", 0, "s"};
    case 'o':
      return (!has_p || p == 'o') ? Irregular{"", 0, "s"} : Irregular{"", 0, "es"};
    case 's':
      // The letter before the s decides: "axis" gives "axes", "cactus" gives "cacti", "gas" gives
      // "gasses" and "glass" gives "glasses".
      if (!has_p) return {"", 0, "es"};
      if (p == 'i') return {"", 2, "es"};
      if (p == 'u') return {"", 2, "i"};
      if (p == 'a' || p == 'e' || p == 'o') return {"", 0, "ses"};
      return {"", 0, "es"};
    case 'x':
      return {"", 0, "es"};
    // A y after a vowel stays, as in "toys"; otherwise "city" becomes "cities".
    case 'y':
      return (!has_p || lower_vowel(p)) ? Irregular{"", 0, "s"} : Irregular{"", 1, "ies"};
    case 'z':
      return lower_vowel(p) ? Irregular{"", 0, "zes"} : Irregular{"", 0, "es"};
    default:
      return {"", 0, "s"};
  }
}

}  // namespace

// Replaces the string on top of the stack with its plural, or with 0 when it is empty. The work is
// done on a copy, so the argument can be released before the result is stored.
void f_pluralize() {
  std::string str(sp->u.string, svalue_strlen(sp));
  if (str.empty()) {
    free_string_svalue(sp);
    *sp = const0;
    return;
  }
  // The part from the first " of " is set aside, so the head noun is what gets inflected, and is
  // put back unchanged at the end.
  std::string tail;
  size_t of = str.find(" of ");
  if (of != std::string::npos) {
    tail = str.substr(of);
    str.erase(of);
  }
  // A leading article is dropped for good: "an apple" gives "apples".
  if (str.size() >= 2 && (str[0] == 'a' || str[0] == 'A') && str[1] == ' ')
    str.erase(0, 2);
  else if (str.size() > 2 && (str[0] == 'a' || str[0] == 'A') && str[1] == 'n' && str[2] == ' ')
    str.erase(0, 3);

  Irregular r = rule_for(str);
  // A cut of -1 skips both this step and the suffix, leaving words such as "sheep" as they are.
  if (r.cut > 0) str.erase(str.size() - std::min(str.size(), static_cast<size_t>(r.cut)));
  if (r.cut >= 0) str += r.suffix;
  str += tail;

  // The suffix can push the text past the permitted string length, so the limit is applied to the
  // finished phrase.
  str.resize(string_length_kept(str.data(), str.size()));
  free_string_svalue(sp);
  put_malloced_string(sp, new_counted_string(str.data(), str.size()));
}
