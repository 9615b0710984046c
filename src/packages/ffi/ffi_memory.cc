// Native memory for foreign functions: LPC buffers serve as C memory that
// native code reads and writes through pointers, with typed reads and writes
// at byte offsets, copies from raw addresses and C structure layouts.
#include <cstring>
#include <vector>

#include "base/internal/checked_int.h"
#include "base/internal/rc.h"
#include "packages/ffi/ffi_types.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

namespace {

// Lets LPC buffers act as C memory: they can be allocated, addressed, read and written by type
// code, filled from a raw address, and laid out like a C structure. Typed access first checks the
// range against the buffer, then goes through an FfiArgSlot and the shared conversions. New
// buffers are handed to the stack by a push that adds no reference, so the stack takes over the
// caller's.
void push_buffer(buffer_t *b) {
  check_stack(1);
  ++sp;
  sp->type = T_BUFFER;
  sp->subtype = 0;
  sp->u.buf = b;
}

// The size of code after checking that [offset, offset + size) lies inside b.
int checked_range(const char *efun, const buffer_t *b, LPC_INT offset, int code) {
  // An int32 at offset 4 of an 8-byte buffer fits exactly; at offset 6 it would end at 10 and
  // raises.
  int size = ffi_code_size(code);
  if (!range_within(offset, size, static_cast<LPC_INT>(b->size)))
    error("%s: offset %lld (size %d) out of range for buffer of %u.\n", efun,
          static_cast<long long>(offset), size, b->size);
  return size;
}

}  // namespace

void f_ffi_alloc() {
  LPC_INT n = sp->u.number;
  if (n < 0) error("ffi_alloc: negative size.\n");
  if (n > CONFIG_INT(CFG_MAX_BUFFER_SIZE)) error("Illegal buffer size.\n");
  buffer_t *b = allocate_buffer(static_cast<int32_t>(n));
  // The argument is an int and holds no reference, so lowering sp is enough.
  sp--;
  push_buffer(b);
}

void f_ffi_free() {
  buffer_t *b = sp->u.buf;
  // Wipes the contents, which other holders of the buffer see too. The memory itself goes only
  // with the last reference.
  if (b->size) memset(b->item, 0, b->size);
  pop_stack();
}

void f_ffi_address() {
  buffer_t *b = sp->u.buf;
  // The number holds no reference: the address is good only while some LPC value still keeps the
  // buffer.
  LPC_INT addr = b->size ? static_cast<LPC_INT>(reinterpret_cast<intptr_t>(b->item)) : 0;
  pop_stack();
  push_number(addr);
}

void f_ffi_sizeof() {
  int size = ffi_code_size(ffi_code_of(sp->u.number));
  sp->u.number = size;
}

void f_ffi_read() {
  svalue_t *arg = sp - 2;
  int code = ffi_code_of(arg[2].u.number);
  int size = checked_range("ffi_read", arg[0].u.buf, arg[1].u.number, code);
  // Void passes the range check as 1 byte, but ffi_push_native would push nothing for it and leave
  // the efun without a result.
  if (code == FFI_CODE_VOID) error("ffi_read: bad type code %d\n", code);
  FfiArgSlot v;
  v.u64 = 0;
  // Copied out before the pop, which may free the buffer; memcpy also allows unaligned offsets.
  memcpy(&v, arg[0].u.buf->item + arg[1].u.number, static_cast<size_t>(size));
  pop_3_elems();
  ffi_push_native(code, &v);
}

void f_ffi_write() {
  svalue_t *arg = sp - 3;
  int code = ffi_code_of(arg[2].u.number);
  int size = checked_range("ffi_write", arg[0].u.buf, arg[1].u.number, code);
  FfiArgSlot v;
  v.u64 = 0;
  // Converted before the buffer is touched, so a value of the wrong type raises and changes
  // nothing.
  ffi_marshal_arg(&arg[3], code, &v);
  memcpy(arg[0].u.buf->item + arg[1].u.number, &v, static_cast<size_t>(size));
  pop_n_elems(4);
}

void f_ffi_peek() {
  check_valid_ffi("peek", sp - 1);
  LPC_INT address = sp[-1].u.number;
  LPC_INT count = sp->u.number;
  if (!address) error("ffi_peek: NULL address.\n");
  const unsigned char *p = reinterpret_cast<const unsigned char *>(static_cast<intptr_t>(address));
  LPC_INT max = CONFIG_INT(CFG_MAX_BUFFER_SIZE);
  if (count < 0) {
    // Up to the first zero byte.
    if (max < 0) error("Illegal buffer size.\n");
    // The zero byte is not counted, and without one in the first max bytes the result is cut at
    // max.
    count = static_cast<LPC_INT>(strnlen(reinterpret_cast<const char *>(p), static_cast<size_t>(max)));
  } else if (count > max) {
    error("Illegal buffer size.\n");
  }
  buffer_t *b = allocate_buffer(static_cast<int32_t>(count));
  if (count) memcpy(b->item, p, static_cast<size_t>(count));
  pop_2_elems();
  push_buffer(b);
}

void f_ffi_struct_layout() {
  array_t *codes = sp->u.arr;
  std::vector<LPC_INT> offsets;
  LPC_INT size = 0, align = 1;
  for (int i = 0; i < codes->size; i++) {
    const svalue_t *c = &codes->item[i];
    if (c->type != T_NUMBER) error("ffi_struct_layout: field-type array must hold ints.\n");
    LPC_INT s = ffi_code_size(ffi_code_of(c->u.number));
    // Rounds up to a multiple of the field's size, which serves as its alignment. Int8, int32,
    // int16 get offsets 0, 4 and 8, and size ends at 10.
    size = (size + s - 1) / s * s;
    offsets.push_back(size);
    size += s;
    if (s > align) align = s;
  }
  // Pads the end so that structures in a row stay aligned: 10 with alignment 4 becomes 12. No
  // fields give size 0.
  size = (size + align - 1) / align * align;
  if (CONFIG_INT(CFG_MAX_ARRAY_SIZE) < 2) error("Illegal array size.\n");
  array_t *offs = allocate_empty_array(static_cast<int>(offsets.size()));
  for (size_t i = 0; i < offsets.size(); i++) {
    offs->item[i].type = T_NUMBER;
    offs->item[i].subtype = 0;
    offs->item[i].u.number = offsets[i];
  }
  array_t *result = allocate_empty_array(2);
  result->item[0].type = T_NUMBER;
  result->item[0].subtype = 0;
  result->item[0].u.number = size;
  result->item[1].type = T_ARRAY;
  result->item[1].subtype = 0;
  // The result takes over the only reference to offs.
  result->item[1].u.arr = offs;
  pop_stack();
  push_refed_array(result);
}
