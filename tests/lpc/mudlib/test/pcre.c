// The PCRE package: matching, extraction, all matches, tokenising,
// replacement (fixed and through a callback) and the compile cache.
#include <test.h>

#define CASELESS 0x10000
#define ANCHORED 0x200000

void test_pcre_match() {
  EXPECT(stringp(pcre_version()) && strlen(pcre_version()) > 0);
  EXPECT_EQ(0, pcre_match("HELLO", "hello"));
  EXPECT_EQ(1, pcre_match("HELLO", "hello", CASELESS));
  EXPECT_EQ(1, pcre_match("a\u00e9b", "^a.b$"));
  EXPECT_EQ(1, pcre_match("xab", "ab"));
  EXPECT_EQ(0, pcre_match("xab", "ab", ANCHORED));
  EXPECT_EQ(1, pcre_match("line1\nline2", "^line2$", 0x20000));

  mixed *subject = ({ "ab", 7, "cd", "ce" });
  EXPECT_EQ(({ "cd", "ce" }), pcre_match(subject, "^c"));
  EXPECT_EQ(({ "cd", 3, "ce", 4 }), pcre_match(subject, "^c", 1));
  // The non-string is never in the result, matched or not.
  EXPECT_EQ(({ "ab" }), pcre_match(subject, "^c", 2));
  EXPECT_EQ(({ "ab", 1 }), pcre_match(subject, "^c", 3));
  EXPECT_EQ(({ "CD", 1 }), pcre_match(({ "CD" }), "cd", 1, CASELESS));
  // An empty array is answered without compiling the pattern.
  EXPECT_EQ(({}), pcre_match(({}), "("));
}

void test_pcre_match_all() {
  EXPECT_EQ(({ ({ "aaa" }) }), pcre_match_all("aaa", "a*"));
  EXPECT_EQ(({ ({ "" }), ({ "" }), ({ "" }) }), pcre_match_all("aaa", ""));
  EXPECT_EQ(({ ({ "a1", "a", "1" }), ({ "b2", "b", "2" }) }),
            pcre_match_all("a1 b2", "([a-z])([0-9])"));
  // Unset groups below the highest set one read as "".
  EXPECT_EQ(({ ({ "y", "", "y" }) }), pcre_match_all("y", "(x)|(y)"));
  // An empty match steps over a whole UTF-8 character.
  EXPECT_EQ(({ ({ "" }), ({ "" }) }), pcre_match_all("\u00e9\u00e9", "x*"));
  EXPECT_EQ(({}), pcre_match_all("abc", "z"));
}

void test_pcre_extract() {
  EXPECT_EQ(({ "ab", "12" }), pcre_extract("ab-12", "([a-z]+)-([0-9]+)"));
  EXPECT_EQ(({ "ab", "12", ([ "word": "ab" ]) }),
            pcre_extract("ab-12", "(?<word>[a-z]+)-([0-9]+)", 1));
  EXPECT_EQ(({}), pcre_extract("ab", "([0-9])"));
  EXPECT_EQ(({ "AB" }), pcre_extract("AB", "([a-z]+)", 0, CASELESS));
}

void test_pcre_replace() {
  EXPECT_EQ("aXbY", pcre_replace("a1b2", "([0-9])[^0-9]([0-9])", ({ "X", "Y" })));
  EXPECT_EQ("no digits", pcre_replace("no digits", "([0-9])", ({ "X" })));
  EXPECT_EQ("abc", pcre_replace("abc", "b", ({})));
  // A nested group starts inside the replaced one and is left alone.
  EXPECT_EQ("<ab>c", pcre_replace("abc", "((a)b)", ({ "<ab>", "zz" })));
  EXPECT_ERROR("Number of captured substrings and replacements do not match, 1 vs 2.",
               pcre_replace("a1", "([0-9])", ({ "x", "y" })));
  EXPECT_ERROR("Bad argument 3 to pcre_replace(): replacement array must contain only strings.",
               pcre_replace("a1", "([0-9])", ({ 1 })));
  // Replacements that together pass "maximum string length" are refused.
  string half = repeat_string("x", 600000);
  EXPECT_EQ(600001, strlen(pcre_replace("ab", "(a)", ({ half }))));
  EXPECT_ERROR("Maximum string length exceeded.", pcre_replace("ab", "(a)(b)", ({ half, half })));
  EXPECT_ERROR("Maximum string length exceeded.", pcre_replace_callback("ab", "(a)(b)", (: $(half) :)));
}

string shout(string text, int index, string suffix) {
  return index == 1 ? text : upper_case(text) + suffix;
}

void test_pcre_replace_callback() {
  EXPECT_EQ("AB!-cd", pcre_replace_callback("ab-cd", "([a-z]+)-([a-z]+)", "shout", this_object(), "!"));
  EXPECT_EQ("X=1", pcre_replace_callback("x=1", "([a-z])=", (: upper_case($1) :)));
  // A non-string result keeps the group's text; a last int gives the flags.
  EXPECT_EQ("Ab", pcre_replace_callback("Ab", "(A)", (: 0 :)));
  EXPECT_EQ("[A]b", pcre_replace_callback("Ab", "(a)", (: "[" + $1 + "]" :), CASELESS));
  EXPECT_EQ("q", pcre_replace_callback("q", "(z)", (: "never" :)));
  // An error in the callback leaves the efun.
  EXPECT_ERROR("inside", pcre_replace_callback("a", "(a)", (: error("inside") :)));
}

void test_pcre_assoc() {
  EXPECT_EQ(({ ({ "ab", "12", "cd" }), ({ 0, 1, 0 }) }), pcre_assoc("ab12cd", ({ "[0-9]+" }), ({ 1 })));
  EXPECT_EQ(({ ({ "", "ab", "", "12", "" }), ({ -1, "w", -1, "n", -1 }) }),
            pcre_assoc("ab12", ({ "[0-9]+", "[a-z]+" }), ({ "n", "w" }), -1));
  EXPECT_EQ(({ ({ "text" }), ({ 9 }) }), pcre_assoc("text", ({}), ({}), 9));
  EXPECT_EQ(({ ({ "" }), ({ 0 }) }), pcre_assoc("", ({ "a" }), ({ 1 })));
  EXPECT_EQ(({ ({ "", "AB", "" }), ({ 0, 1, 0 }) }), pcre_assoc("AB", ({ "ab" }), ({ 1 }), 0, CASELESS));
  EXPECT_ERROR("Pattern and token array size must be identical.", pcre_assoc("a", ({ "a" }), ({})));
  EXPECT_ERROR("Non-string found in pattern array.", pcre_assoc("a", ({ 2 }), ({ 1 })));
  EXPECT_ERROR("PCRE compilation failed at offset 1: missing )", pcre_assoc("a", ({ "a", "(" }), ({ 1, 2 })));
}

// Catastrophic backtracking hits the match limit: no match.  Each subject
// takes 2^60 steps or so to try in full, which no machine ends within the
// harness's time.
void test_limits_make_a_failed_match() {
  string as = repeat_string("a", 60);
  EXPECT_EQ(0, pcre_match(as, "^(a+)+$x"));
  EXPECT_EQ(0, pcre_match(as + "b", "^(a|aa)+$"));
  EXPECT_EQ(0, pcre_match(as + "b", "^(a+)+$"));
  EXPECT_EQ(0, pcre_match(as + "b", "(a+)+$", ANCHORED));
}

// Ordinary subjects match however deep the repetition of a group goes, up
// to the longest string there can be; anchored matching too.
void test_long_subjects_match() {
  foreach (int size in ({ 2 * 1024, 100 * 1024, 1024 * 1024 - 2 })) {
    string ab = repeat_string("ab", size / 2);
    string words = repeat_string("word ", size / 5);
    EXPECT_EQ(({ size, 1, 1, 1, 1, 1, 1, 1 }),
              ({ size, pcre_match(ab + "c", "^(a|b)*c$"), pcre_match(ab[1..], "^(.)*$"),
                 pcre_match(ab, "^[ab]*$"),
                 pcre_match(words, "^(\\w+\\s)+$"), pcre_match(ab, "^(?:(a)|b)*$"),
                 pcre_match(ab + "c", "(a|b)*c$", ANCHORED), pcre_match(({ ab }), "^(a|b)*$")[0] == ab }));
    mixed *all = pcre_match_all(ab + "c", "(a|b)*c");
    EXPECT_EQ(({ size, 1 }), ({ size, sizeof(all) == 1 && all[0][0] == ab + "c" && all[0][1] == "b" }));
  }
}

void test_cache_holds_compiled_and_failed_patterns() {
  pcre_match("x", "c+a+c+h+e");
  pcre_match("x", "c+a+c+h+e", CASELESS);
  mapping cache = pcre_cache();
  EXPECT(cache["c+a+c+h+e|0x800"] > 0);
  EXPECT(cache["c+a+c+h+e|0x801"] > 0);
  // A failed compile is entered with size 0 and fails again at each use.
  EXPECT_ERROR("PCRE compilation failed at offset 1: missing )", pcre_match("x", "("));
  EXPECT_ERROR("PCRE compilation failed at offset 1: missing )", pcre_match("x", "("));
  EXPECT_EQ(0, pcre_cache()["(|0x800"]);
  EXPECT(member_array("(|0x800", keys(pcre_cache())) >= 0);
}

// Once 513 new entries were made, each new pattern whose chain is not empty
// evicts that chain's last (least recently used) entry.
void test_cache_evicts_when_full() {
  int start = sizeof(pcre_cache()), evictions;
  string *before, *gone;
  for (int i = 0; i < 700; i++) {
    before = keys(pcre_cache());
    // The previous pattern is used again: the front of its chain.
    if (i) pcre_match("x", "evict" + (i - 1));
    pcre_match("x", "evict" + i);
    gone = before - keys(pcre_cache());
    if (start + i < 513) {
      EXPECT_EQ(sizeof(before) + 1, sizeof(pcre_cache()));
      continue;
    }
    if (sizeof(gone)) {
      evictions++;
      EXPECT_EQ(1, sizeof(gone));
      EXPECT_EQ(sizeof(before), sizeof(pcre_cache()));
      if (i) EXPECT(gone[0] != "evict" + (i - 1) + "|0x800");
    } else {
      EXPECT_EQ(sizeof(before) + 1, sizeof(pcre_cache()));
    }
  }
  EXPECT(evictions > 100);
}

// pcre_assoc compiles all its patterns before it matches: those that later
// ones push out of the cache meanwhile stay usable until it returns.
void test_assoc_outlives_evictions_of_its_patterns() {
  string *patterns = ({});
  int *tokens = ({});
  for (int i = 0; i < 2000; i++) {
    patterns += ({ sprintf("x%dy", i) });
    tokens += ({ i + 1 });
  }
  EXPECT_EQ(({ ({ "", "x5y", "-", "x1999y", "" }), ({ 0, 6, 0, 2000, 0 }) }),
            pcre_assoc("x5y-x1999y", patterns, tokens));
}

string *tests() {
  return ({ "test_pcre_match", "test_pcre_match_all", "test_pcre_extract", "test_pcre_replace",
            "test_pcre_replace_callback", "test_pcre_assoc", "test_limits_make_a_failed_match",
            "test_long_subjects_match",
            "test_cache_holds_compiled_and_failed_patterns", "test_cache_evicts_when_full",
            "test_assoc_outlives_evictions_of_its_patterns" });
}
