/* Selects item's row with id "sword", adjectives "old" and "rusty iron". */
inherit "/test/helpers/parse_command/item";
string key() { return "sword_old"; }
