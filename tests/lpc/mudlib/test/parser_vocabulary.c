// The parser's verb table: rules and their syntax errors, synonyms,
// removal, and the text of parse_dump.
#include <test.h>

#define HANDLER "/test/helpers/parser/handler"
#define ME "(/test/parser_vocabulary)"

void create() { parse_init(); }

// The section of parse_dump() for one verb entry (verbs come in table
// order, so each section is looked up on its own).
string section(string head) {
  foreach (string piece in explode("\n" + parse_dump(), "\nVerb ")) {
    if (piece == "") continue;
    if (piece[<1] != '\n') piece += "\n";
    if (strsrch("Verb " + piece, head) == 0) return "Verb " + piece;
  }
  return 0;
}

void test_empty_table_dumps_nothing() { EXPECT_EQ("", parse_dump()); }

void test_rules_and_dump() {
  parse_add_rule("get", "OBJ");
  parse_add_rule("get", "OBJ in OBJ");
  // Modifiers that make up LIV, OBS and LVS show as those; others vanish.
  parse_add_rule("get", "OBJ:l OBJ:p");
  parse_add_rule("get", "OBJ:v");
  parse_add_rule("get", "STR on WRD");
  parse_add_rule("get", "");
  parse_add_rule("get", "OBJ");  // the same rule twice stays twice
  EXPECT_EQ("Verb get:\n  " ME " OBJ\n  " ME " \n  " ME " STR on WRD\n  " ME " OBJ\n  " ME
            " LIV OBS\n  " ME " OBJ in OBJ\n  " ME " OBJ\n",
            section("Verb get:\n"));
  HANDLER->add("look", "on OBJ");
  EXPECT_EQ("Verb look:\n  (/test/helpers/parser/handler) on OBJ\n", section("Verb look:\n"));
  // Nine tokens are allowed.
  parse_add_rule("long", "in in in in in in in in in");
  EXPECT_EQ("Verb long:\n  " ME " in in in in in in in in in\n", section("Verb long:\n"));
}

void test_rule_errors_leave_the_table_unchanged() {
  string fifty = "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij";
  mixed *cases = ({
    ({ "OBJ:x", "Unknown modifier 'x'" }),
    ({ "STR:v", "Illegal to have modifiers to 'STR'" }),
    ({ "OBJ: in", "Unknown token 'OBJ:'" }),
    ({ "OBJ with", "Unknown token 'with'" }),
    ({ fifty, "Unknown token '" + fifty + "'" }),
    ({ fifty + "k", "Unknown token '" + fifty + "...'" }),
    ({ "in in in in in in in in in in", "Only 10 tokens permitted per rule!" }),
    ({ "OBJ in OBJ in OBJ", "Only two object tokens allowed per rule." }),
    ({ "OBS in OBJ:p", "Only one plural token allowed per rule." }),
  });
  foreach (mixed *c in cases) EXPECT_ERROR(c[1], parse_add_rule("fault", c[0]));
  EXPECT_EQ(0, section("Verb fault:\n"));
  EXPECT_ERROR("/test/helpers/parser/stranger is not known by the parser.  Call parse_init() first.",
               "/test/helpers/parser/stranger"->add("get", "OBJ"));
  EXPECT_ERROR("/test/helpers/parser/stranger is not known by the parser.  Call parse_init() first.",
               "/test/helpers/parser/stranger"->refresh());
}

void test_synonyms() {
  parse_add_rule("put", "OBJ in OBJ");
  parse_add_rule("put", "OBJ on OBJ");
  parse_add_synonym("place", "put");
  EXPECT_EQ("Verb place (put):\n  Synonym for: put\n", section("Verb place (put):\n"));
  // With a rule: a copy of that one rule, named after the old verb.
  parse_add_synonym("stow", "put", "OBJ in OBJ");
  EXPECT_EQ("Verb stow (put):\n  " ME " OBJ in OBJ\n", section("Verb stow (put):\n"));
  EXPECT_ERROR("Verb cannot be a synonym for itself.", parse_add_synonym("put", "put"));
  EXPECT_ERROR("nothing is not a verb!", parse_add_synonym("take", "nothing"));
  // A verb with only synonym entries is no verb.
  EXPECT_ERROR("place is not a verb!", parse_add_synonym("set", "place"));
  EXPECT_ERROR("No such rule defined.", parse_add_synonym("stow", "put", "OBJ"));
  HANDLER->add("drop", "OBJ");
  EXPECT_ERROR("Rule owned by different object.", parse_add_synonym("discard", "drop", "OBJ"));
  EXPECT_ERROR("Unknown modifier 'x'", parse_add_synonym("hurl", "put", "OBJ:x in OBJ"));
  // A refused rule leaves no entry for the synonym.
  EXPECT_EQ(0, section("Verb discard (drop):\n"));
  EXPECT_EQ(0, section("Verb hurl (put):\n"));
}

// A verb name must hold more than white space.
void test_blank_verb_names() {
  parse_add_rule("get", "OBJ");
  string before = parse_dump();
  mixed *cases = ({ "", " ", " \t " });
  foreach (string verb in cases) {
    EXPECT_ERROR("Bad Argument 1 to parse_add_rule()", parse_add_rule(verb, "OBJ"));
    EXPECT_ERROR("Bad Argument 1 to parse_add_synonym()", parse_add_synonym(verb, "get"));
    EXPECT_ERROR("Bad Argument 1 to parse_add_synonym()", parse_add_synonym(verb, "get", "OBJ"));
    EXPECT_ERROR("Bad Argument 2 to parse_add_synonym()", parse_add_synonym("take", verb));
  }
  EXPECT_EQ(before, parse_dump());
}

void test_remove_and_destruct() {
  parse_add_rule("wave", "OBJ");
  HANDLER->add("wave", "STR");
  parse_remove("wave");
  EXPECT_EQ("Verb wave:\n  (/test/helpers/parser/handler) STR\n", section("Verb wave:\n"));
  // A destructed handler's rules leave every verb; the entries stay.
  destruct(find_object(HANDLER));
  EXPECT_EQ("Verb wave:\n", section("Verb wave:\n"));
  EXPECT_EQ("Verb look:\n", section("Verb look:\n"));
  parse_remove("never shared verb text");
}

string *tests() {
  return ({ "test_empty_table_dumps_nothing", "test_rules_and_dump",
            "test_rule_errors_leave_the_table_unchanged", "test_synonyms", "test_blank_verb_names",
            "test_remove_and_destruct" });
}
