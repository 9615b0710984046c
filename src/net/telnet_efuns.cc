// Efuns over a connection's telnet stream: terminal type and size requests,
// NOP and GA, MXP activation, the protocol queries, and the senders for ZMP,
// GMCP, MSP and MSDP messages.  All output goes through the telnet layer, so
// a compressed stream compresses it too.
#include <cstddef>  // before libtelnet.h, which uses size_t without including it
#include <cstring>
#include <string>

#include <libtelnet.h>

#include "base/internal/log.h"
#include "base/internal/strutils.h"
#include "net/comm.h"
#include "net/interactive.h"
#include "net/telnet.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

namespace {

constexpr char MSDP_VAR = 1, MSDP_VAL = 2;

// The telnet state of ob's connection, or null: a missing connection logs
// the efun's warning, a connection without telnet stays silent.
telnet_t *telnet_of(object_t *ob, const char *efun, interactive_t **user) {
  *user = connection_of(ob);
  if (!*user) {
    debug_message("Warning: wrong usage. %s() should only be called by a user object.\n", efun);
    return nullptr;
  }
  return (*user)->telnet;
}

void send_iac(object_t *ob, const char *efun, unsigned char cmd) {
  interactive_t *user;
  telnet_t *t = telnet_of(ob, efun, &user);
  if (!t) return;
  telnet_iac(t, cmd);
  flush_message(user);
}

// IAC cmd option as raw bytes (no option state involved).
void send_negotiation(telnet_t *t, unsigned char cmd, unsigned char option) {
  telnet_iac(t, cmd);
  char byte = static_cast<char>(option);
  telnet_send(t, &byte, 1);
}

int has_flag(uint32_t flag) {
  object_t *ob = sp->type == T_OBJECT ? sp->u.ob : nullptr;
  interactive_t *user = connection_of(ob);
  int result = user && (user->iflags & flag) ? 1 : 0;
  pop_stack();
  return result;
}

}  // namespace

void f_request_term_type() {
  interactive_t *user;
  telnet_t *t = telnet_of(current_object, "request_term_type", &user);
  if (!t) return;
  telnet_ttype_send(t);
  flush_message(user);
}

void f_start_request_term_type() {
  interactive_t *user;
  telnet_t *t = telnet_of(command_giver, "start_request_term_type", &user);
  if (!t) return;
  send_negotiation(t, TELNET_DO, TELNET_TELOPT_TTYPE);
  flush_message(user);
}

void f_request_term_size() {
  bool on = true;
  if (st_num_arg == 1) {
    on = sp->u.number != 0;
    pop_stack();
  }
  interactive_t *user;
  telnet_t *t = telnet_of(current_object, "request_term_size", &user);
  if (!t) return;
  send_negotiation(t, on ? TELNET_DO : TELNET_DONT, TELNET_TELOPT_NAWS);
  flush_message(user);
}

void f_telnet_nop() { send_iac(current_object, "telnet_nop", TELNET_NOP); }

void f_telnet_ga() { send_iac(current_object, "telnet_ga", TELNET_GA); }

void f_act_mxp() {
  interactive_t *user;
  telnet_t *t = telnet_of(current_object, "act_mxp", &user);
  if (!t) return;
  telnet_begin_sb(t, TELOPT_MXP);
  telnet_iac(t, TELNET_SE);
}

void f_has_mxp() { push_number(has_flag(IFLAG_MXP)); }
void f_has_gmcp() { push_number(has_flag(IFLAG_GMCP)); }
void f_has_msp() { push_number(has_flag(IFLAG_MSP)); }
void f_has_msdp() { push_number(has_flag(IFLAG_MSDP)); }
void f_has_zmp() { push_number(has_flag(IFLAG_ZMP)); }

// send_zmp(command, args): the command and each string argument, each with
// its terminating NUL; other arguments are skipped.
void f_send_zmp() {
  interactive_t *user;
  telnet_t *t = telnet_of(command_giver, "send_zmp", &user);
  if (t) {
    telnet_begin_sb(t, TELNET_TELOPT_ZMP);
    const char *command = sp[-1].u.string;
    telnet_send(t, command, std::strlen(command) + 1);
    array_t *args = sp->u.arr;
    for (int i = 0; i < args->size; i++) {
      if (args->item[i].type != T_STRING) continue;
      const char *word = args->item[i].u.string;
      telnet_send(t, word, std::strlen(word) + 1);
    }
    telnet_iac(t, TELNET_SE);
    flush_message(user);
  }
  pop_2_elems();
}

void f_send_gmcp() {
  interactive_t *user;
  telnet_t *t = telnet_of(current_object, "send_gmcp", &user);
  if (t) {
    const char *text = sp->u.string;
    size_t len = std::strlen(text);
    std::string converted = u8_convert_encoding(user->trans, text, static_cast<int>(len));
    if (!converted.empty()) {
      telnet_subnegotiation(t, TELOPT_GMCP, converted.data(), converted.size());
    } else {
      telnet_subnegotiation(t, TELOPT_GMCP, text, len);
    }
    flush_message(user);
  }
  pop_stack();
}

void f_telnet_msp_oob() {
  interactive_t *user;
  telnet_t *t = telnet_of(current_object, "telnet_msp_oob", &user);
  if (t) {
    if (user->iflags & IFLAG_MSP) {
      const char *text = sp->u.string;
      telnet_subnegotiation(t, TELOPT_MSP, text, std::strlen(text));
    }
    flush_message(user);
  }
  pop_stack();
}

// send_msdp_variable(name, value): VAR name VAL value; numbers in decimal
// (signed), floats with six decimals, strings and buffers as their bytes.
void f_send_msdp_variable() {
  svalue_t *value = sp;
  svalue_t *name = sp - 1;
  if (value->type != T_NUMBER && value->type != T_REAL && value->type != T_STRING &&
      value->type != T_BUFFER) {
    error("Bad argument 2 to send_msdp_variable()\n");
  }
  interactive_t *user;
  telnet_t *t = telnet_of(current_object, "send_msdp_variable", &user);
  if (t) {
    telnet_begin_sb(t, TELOPT_MSDP);
    switch (value->type) {
      case T_NUMBER:
        telnet_printf(t, "%c%s%c%lld", MSDP_VAR, name->u.string, MSDP_VAL,
                      static_cast<long long>(value->u.number));
        break;
      case T_REAL:
        telnet_printf(t, "%c%s%c%f", MSDP_VAR, name->u.string, MSDP_VAL,
                      static_cast<double>(value->u.real));
        break;
      case T_STRING:
        telnet_printf(t, "%c%s%c", MSDP_VAR, name->u.string, MSDP_VAL);
        telnet_send(t, value->u.string, std::strlen(value->u.string));
        break;
      default:
        telnet_printf(t, "%c%s%c", MSDP_VAR, name->u.string, MSDP_VAL);
        telnet_send(t, reinterpret_cast<const char *>(value->u.buf->item), value->u.buf->size);
        break;
    }
    telnet_iac(t, TELNET_SE);
    flush_message(user);
  }
  pop_2_elems();
}
