// The efuns that sort and group arrays: sort_array, unique_array and
// unique_mapping, and the working state unique_array keeps while key
// functions run.
#pragma once

#include "vm/internal/base/svalue.h"

// One group of a running unique_array.
struct unique_s {
  svalue_t mark;   // the group's key; holds a reference
  int count;       // members so far
  unique_s *next;  // the previously created group
  int *indices;    // members' positions in the input array, in input order
};

// The working state of one running unique_array.
struct unique_list_s {
  unique_s *head;       // the newest group
  unique_list_s *next;  // the state of the unique_array this call runs inside
};

// The newest running unique_array; nested calls push and pop in stack order.
// Empty between efun calls.
extern unique_list_s *g_u_list;

// Frees the newest unique_array state: run when the error-handler value that
// unique_array parks on the value stack is released by error unwinding.
void unique_array_error_handler();

// Efuns (arguments on the value stack, st_num_arg of them).
void f_sort_array();
void f_unique_array();
void f_unique_mapping();
