// The efuns save_object and restore_object: the current object's variables
// to and from a save file, or (save_object without a name) to a string.
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/save_file.h"
#include "vm/internal/simulate.h"

// Both functions read their arguments in place on the interpreter stack and pop them before
// pushing one result. A string first argument makes the save go to a file and return a number;
// otherwise the text itself is pushed, or undefined when the object is destructed or no text comes
// back.
void f_save_object() {
  int num_arg = st_num_arg;
  // With no arguments this points one past sp, so each read of base is guarded by num_arg.
  svalue_t *base = sp - num_arg + 1;
  if (num_arg == 2 && base[0].type != T_STRING)
    error("first argument must be a string for save_object with 2 args");
  if (num_arg >= 1 && base[0].type == T_STRING) {
    int flags = num_arg == 2 && base[1].type == T_NUMBER ? static_cast<int>(base[1].u.number) : 0;
    int result = save_object(current_object, c_string_arg(&base[0], 1, "save_object"), flags);
    // Popped only now, since the call above still used the name on the stack.
    pop_n_elems(num_arg);
    push_number(result);
    return;
  }
  bool zeros = num_arg == 1 && base[0].type == T_NUMBER && base[0].u.number != 0;
  pop_n_elems(num_arg);
  if (current_object->flags & O_DESTRUCTED) {
    push_undefined();
    return;
  }
  auto text = save_object_text(current_object, zeros, static_cast<size_t>(CONFIG_INT(CFG_MAX_STRING_LENGTH)));
  if (!text) {
    debug_message("Failed to completely save file. string size too small?.\n");
    push_undefined();
    return;
  }
  push_malloced_string(new_counted_string(text->data(), text->size()));
}

void f_restore_object() {
  int num_arg = st_num_arg;
  svalue_t *base = sp - num_arg + 1;
  // With one argument the count test fails first, so base[1] beyond sp is never read.
  int noclear = num_arg == 2 && base[1].type == T_NUMBER && base[1].u.number != 0;
  int result = restore_object(current_object, c_string_arg(&base[0], 1, "restore_object"), noclear);
  pop_n_elems(num_arg);
  push_number(result);
}
