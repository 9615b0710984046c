// A thing for the parse_command tests; key() picks its lists from the
// table below (no plural list given: plurals are derived from the ids).
private mapping lists = ([
  "sword_red": ({ ({ "sword", "blade" }), ({ "red" }) }),
  "sword_old": ({ ({ "sword" }), ({ "old", "rusty iron" }) }),
  "bag": ({ ({ "bag" }), ({ "leather" }) }),
  "knife": ({ ({ "knife" }), ({}) }),
  "box": ({ ({ "box" }), ({}) }),
  "boy": ({ ({ "boy" }), ({}) }),
  "fly": ({ ({ "fly" }), ({}) }),
  "mouse": ({ ({ "mouse" }), ({}) }),
  "case": ({ ({ "case of wine" }), ({}) }),
]);

// The row of this thing, given by the inheriting file.
string key();

string *parse_command_id_list() { return lists[key()][0]; }
string *parse_command_adjective_id_list() { return lists[key()][1]; }
