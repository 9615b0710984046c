// One call site reached with many targets: every call_other the tests make
// goes through the same instruction of at_site().
mixed at_site(object ob, mixed arg) { return ob->answer(arg); }

// Protected: callable through call_other from the object itself only.
protected mixed answer(mixed arg) { return ({ "site", arg }); }
