// Another program with a public answer(), for the call site in site.c.
mixed answer(mixed arg) { return ({ "other", arg }); }
