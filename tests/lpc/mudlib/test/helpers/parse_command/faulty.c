// A thing whose id list raises an error.
string *parse_command_id_list() { error("no ids today\n"); }
