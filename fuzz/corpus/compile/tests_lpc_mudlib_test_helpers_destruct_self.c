// Destructs itself and goes on running to the end of the call.
int go() {
  destruct();
  return 1;
}
