/* Selects item's "box" row: the id "box" and no adjectives. */
inherit "/test/helpers/parse_command/item";
string key() { return "box"; }
