// Code that never returns on its own.
void spin() {
  debug_message("spin runs\n");
  while (1) ;
}
