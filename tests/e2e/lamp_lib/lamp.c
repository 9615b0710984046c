// A lamp that burns down: each pending "fade" call-out dims it later, by
// game tick or by the wall clock in turn.  Asked for its short description,
// it goes out: it cancels them all, then makes strings of the sizes the
// records had, which take over the memory the records held.
mixed *litter = ({});

void fade(mixed by) {}

private void fade_in(int secs) {
  if (secs % 2)
    call_out_walltime("fade", secs, secs);
  else
    call_out("fade", secs, secs);
}

// Call-outs by name around one of a function pointer that binds the lamp
// itself, whose text asks for the lamp's short description.
void light() {
  for (int i = 1; i <= 20; i++) fade_in(1000 + i);
  call_out((: fade, this_object() :), 1000);
  for (int i = 21; i <= 40; i++) fade_in(1000 + i);
}

string short() {
  while (remove_call_out("fade") >= 0)
    ;
  for (int n = 16; n < 400; n += 8)
    for (int i = 0; i < 8; i++) litter += ({ sprintf("%'A'*s", n, "") });
  return "a lamp";
}
