// A thing with its own plural list.
string *parse_command_id_list() { return ({ "coin" }); }
string *parse_command_plural_id_list() { return ({ "money" }); }
