// A lamp that burns down: each pending "fade" call-out dims it later.  Asked
// for its short description, it goes out: it cancels them all, then
// allocates a little, which takes over the memory they had.
mixed *litter = ({});

void fade(mixed by) {}

// Call-outs by name around one of a function pointer that binds the lamp
// itself, whose text asks for the lamp's short description.
void light() {
  for (int i = 1; i <= 20; i++) call_out("fade", 1000 + i, i);
  call_out((: fade, this_object() :), 1000);
  for (int i = 21; i <= 40; i++) call_out("fade", 1000 + i, i);
}

string short() {
  while (remove_call_out("fade") >= 0)
    ;
  for (int i = 0; i < 40; i++) litter += ({ allocate(3) });
  return "a lamp";
}
