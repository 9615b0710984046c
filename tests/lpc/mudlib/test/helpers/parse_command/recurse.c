// A thing whose id list runs parse_command again (parses nest).
string *parse_command_id_list() {
  mixed inner;
  parse_command("get knife", ({ load_object("/test/helpers/parse_command/knife") }), "'get' %o", inner);
  return inner ? ({ "gadget" }) : ({});
}
