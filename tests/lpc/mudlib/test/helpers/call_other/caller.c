// Calls callee's function fn with the arguments args and answers with the
// result and whether the caller itself still exists afterwards.
mixed *ask(object callee, string fn, mixed *args...) {
  mixed result = call_other(callee, fn, args...);
  return ({ result, this_object() ? 1 : 0 });
}
