// Opcodes that make values: class instances, the spreading of an array into
// an argument list, run-time type checks and template-literal coercion.
#pragma once

// new(class c): the top `size` values become the members (deepest first);
// `empty`: no values are taken and every member is undefined.
void f_new_class(int c, bool empty);
// Spreads the array `depth` slots below the top into its elements in place.
void f_expand_varargs(int depth);
// Pops a run-time type code and checks the value below it against it.
void f_type_check();
// Turns the top value into its text for a template literal.
void f_template_coerce();
