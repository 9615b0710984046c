/*
 * Speaks the telnet protocol on a user's connection and separates it from the typed text. Received
 * bytes go from read_command_input through comm_telnet_received into libtelnet, which reports
 * events to telnet_event_handler; text goes on to the input buffer as UTF-8, while options set
 * flags on the record or become applies on its object. Output comes back from the library as send
 * events and goes to the transport. init_telnet must have made the parser first, and free_telnet
 * puts off its release while that parser is the one receiving. An apply can end the connection, so
 * closing and the telnet pointer are tested again afterwards.
 */
#include "net/telnet.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <libtelnet.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"
#include "net/comm.h"
#include "net/interactive.h"
#include "net/line_decoder.h"
#include "net/user_command.h"
#include "packages/core/string_value.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/master.h"
#include "vm/internal/shutdown.h"
#include "vm/internal/simulate.h"

namespace {

// LINEMODE subnegotiation: MODE and its mask bits.
constexpr unsigned char LM_MODE = 1;
constexpr unsigned char LM_EDIT = 1, LM_TRAPSIG = 2, LM_MODE_ACK = 4;

// What we accept for our side and for the peer's, in the order libtelnet
// searches the rows; COMPRESS2's row differs between the two tables.
constexpr std::array<telnet_telopt_t, 16> telopt_table(unsigned char compress_us,
                                                       unsigned char compress_him) {
  // The second column is our answer to a peer's DO, the third our answer to its WILL: TTYPE with
  // WONT and DO means the peer may report its terminal type but we never report one. The row with
  // -1 ends the search and must stay last.
  return {{{TELNET_TELOPT_TM, TELNET_WILL, TELNET_DO},
           {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
           {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DO},
           {TELNET_TELOPT_LINEMODE, TELNET_WONT, TELNET_DO},
           {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DO},
           {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
           {TELNET_TELOPT_NEW_ENVIRON, TELNET_WONT, TELNET_DO},
           {TELNET_TELOPT_COMPRESS2, compress_us, compress_him},
           {TELNET_TELOPT_ZMP, TELNET_WILL, TELNET_DO},
           {TELNET_TELOPT_MSSP, TELNET_WILL, TELNET_DO},
           {TELOPT_GMCP, TELNET_WILL, TELNET_DO},
           {TELOPT_CHARSET, TELNET_WILL, TELNET_DO},
           {TELOPT_MSP, TELNET_WILL, TELNET_DO},
           {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
           {TELOPT_MSDP, TELNET_WILL, TELNET_DO},
           {-1, 0, 0}}};
}

constexpr auto my_telopts = telopt_table(TELNET_WILL, TELNET_DO);
// A transport that compresses its own stream neither offers nor takes MCCP.
constexpr auto my_telopts_ws = telopt_table(TELNET_WONT, TELNET_DONT);

// The record whose input is inside telnet_recv right now; its parser state
// must outlive that call even when an apply tears the connection down.
interactive_t *receiving = nullptr;
// Set by free_telnet when the record to release is the one receiving; comm_telnet_received then
// does the release once telnet_recv has returned.
bool free_after_receive = false;

bool closing(const interactive_t *user) {
  return (user->iflags & (IFLAG_CLOSING | IFLAG_NET_DEAD)) != 0 || !user->transport;
}

// The transport can be gone by the time a handler finishes, since an apply may have ended the
// connection, hence the test here instead of in each handler.
void flush(interactive_t *user) {
  if (user->transport) flush_message(user);
}

// Calls an apply on the record's object with the nargs values on the stack
// (they are released when there is nobody to call, or when a stop is asked:
// one read may hold any number of negotiations).  Errors are caught.
void user_apply(interactive_t *user, const char *name, int nargs) {
  object_t *ob = user->ob;
  // The arguments are already on the stack, so the way out without a call has to pop exactly nargs
  // of them, or the stack would stay unbalanced.
  if (!ob || (ob->flags & O_DESTRUCTED) || (user->iflags & IFLAG_CLOSING) || stop_asked()) {
    pop_n_elems(nargs);
    return;
  }
  eval_reentry_t reentry;
  safe_apply(name, ob, nargs, ORIGIN_DRIVER);
}

void send_sb(interactive_t *user, unsigned char option, const char *payload, size_t len) {
  telnet_subnegotiation(user->telnet, option, payload, len);
}

void send_linemode_mode(interactive_t *user, unsigned char mask) {
  const char mode[] = {static_cast<char>(LM_MODE), static_cast<char>(mask)};
  send_sb(user, TELNET_TELOPT_LINEMODE, mode, sizeof mode);
}

// The bytes of text, in the character set of trans, as UTF-8 in out.  A
// character the text ends inside is left out: its bytes (at most 3) are the
// last *held of text.  False when the set cannot read the text.
bool input_to_utf8(UConverter *trans, const std::string &text, std::string *out, size_t *held) {
  // Tries the whole text first, then drops one more byte from the end each time the converter
  // reports a truncated character. With a two-byte set and the text 'A' plus a lone lead byte, cut
  // 0 is truncated and cut 1 converts "A" with *held = 1. A text of the lead byte alone reaches
  // length 0 at cut 1, which is a success with empty output.
  for (size_t cut = 0; cut <= std::min<size_t>(3, text.size()); cut++) {
    auto len = static_cast<int32_t>(text.size() - cut);
    *held = cut;
    out->clear();
    if (len == 0) return true;
    UErrorCode status = U_ZERO_ERROR;
    // This first call has no room for output and only measures, so a buffer overflow status is the
    // expected result and not a failure. The second call then fills a buffer of exactly that size;
    // ICU's warning about the missing terminator still counts as success.
    int32_t need = ucnv_toAlgorithmic(UCNV_UTF8, trans, nullptr, 0, text.data(), len, &status);
    if (status == U_TRUNCATED_CHAR_FOUND) continue;
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    out->resize(static_cast<size_t>(need));
    status = U_ZERO_ERROR;
    ucnv_toAlgorithmic(UCNV_UTF8, trans, out->data(), need, text.data(), len, &status);
    return U_SUCCESS(status);
  }
  // Reached only when the text is longer than 3 bytes and every cut from 0 to 3 still ended in a
  // truncated character.
  return false;
}

// Replaces whatever was carried before, so n = 0 empties the carry. The bytes must fit u8_carry,
// as nothing is checked here; they are kept unconverted, because the next event puts them in front
// of its own data.
void hold_input(interactive_t *user, const char *bytes, size_t n) {
  std::memcpy(user->u8_carry, bytes, n);
  user->u8_carry_len = static_cast<int>(n);
}

// Text of a data event into the input buffer: the connection's character
// set to UTF-8, a character split between events carried to the next one,
// invalid sequences as U+FFFD.
void on_telnet_data(interactive_t *user, const char *data, size_t size) {
  // Pure ASCII is the same in UTF-8, so it goes on without a copy, but only when no carried bytes
  // wait in front of it and no converter is set.
  bool plain = user->u8_carry_len == 0 && !user->trans;
  if (plain) {
    size_t i = 0;
    while (i < size && static_cast<unsigned char>(data[i]) < 0x80) i++;
    if (i == size) {
      on_user_input(user, data, static_cast<int>(size));
      return;
    }
  }
  // The carried bytes are the start of a character as received, in the
  // connection's character set.
  std::string text(user->u8_carry, static_cast<size_t>(user->u8_carry_len));
  // The carry now lives in text and is cleared before anything else; hold_input stores a new
  // remainder below. Left in place, the same bytes would be added again at the next event.
  user->u8_carry_len = 0;
  text.append(data, size);
  if (user->trans) {
    std::string converted;
    size_t held;
    if (input_to_utf8(user->trans, text, &converted, &held)) {
      hold_input(user, text.data() + text.size() - held, held);
      on_user_input(user, converted.data(), static_cast<int>(converted.size()));
      return;
    }
    // Taken as received, as UTF-8.
    debug_message("add_message: Translation failed!\n");
  }

  // A trailing incomplete sequence waits for the next event.
  int n = static_cast<int>(text.size());
  // If an event ends in "caf" and the byte C3, keep is 3 and C3 is carried; when the next event
  // starts with A9, the two join into one character. Scrubbing before this cut would turn each
  // half into U+FFFD.
  int keep = u8_truncate(reinterpret_cast<const unsigned char *>(text.data()), n);
  hold_input(user, text.data() + keep, static_cast<size_t>(n - keep));
  text.resize(static_cast<size_t>(keep));
  std::string clean = u8_scrub(text.data(), text.size());
  on_user_input(user, clean.data(), static_cast<int>(clean.size()));
}

void on_telnet_iac(interactive_t *user, unsigned char cmd) {
  telnet_t *t = user->telnet;
  switch (cmd) {
    case TELNET_IP:
      telnet_send(t, "\x7f", 1);
      telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_TM);
      break;
    case TELNET_BREAK:
      telnet_send(t, "\x1c", 1);
      telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_TM);
      break;
    case TELNET_AO:
      flush(user);
      telnet_iac(t, TELNET_DM);
      break;
    case TELNET_AYT:
      telnet_send(t, "\n[-Yes-] \n", 10);
      break;
    default:
      debug_log(DBG_telnet, "on_telnet_iac: unsupported cmd %d.\n", cmd);
      break;
  }
  flush(user);
}

void on_telnet_will(interactive_t *user, unsigned char option) {
  telnet_t *t = user->telnet;
  switch (option) {
    case TELOPT_MXP:
      if (CONFIG_INT(CFG_ENABLE_MXP)) {
        user->iflags |= IFLAG_MXP;
        user_apply(user, "mxp_enable", 0);
      } else {
        telnet_negotiate(t, TELNET_DONT, TELOPT_MXP);
      }
      break;
    case TELNET_TELOPT_ECHO:
    case TELNET_TELOPT_SGA:
    case TELNET_TELOPT_NAWS:
      break;
    case TELNET_TELOPT_TTYPE:
      // Agreeing to the option does not yet bring the name: this asks for it, and the answer
      // arrives later as TELNET_EV_TTYPE.
      telnet_ttype_send(t);
      break;
    case TELNET_TELOPT_LINEMODE:
      // The flag has to be set before the call, because set_linemode chooses its branch by it and
      // would otherwise send WONT SGA in place of the LINEMODE request.
      user->iflags |= IFLAG_LINEMODE;
      set_linemode(user);
      break;
    case TELNET_TELOPT_NEW_ENVIRON:
      // SEND without a list of names asks for all the variables the peer is willing to tell; they
      // come back through on_telnet_environ.
      telnet_begin_sb(t, TELNET_TELOPT_NEW_ENVIRON);
      telnet_send(t, "\x01", 1);  // SEND
      telnet_iac(t, TELNET_SE);
      break;
    default:
      debug_log(DBG_telnet, "on_telnet_will: unimplemented command %d.\n", option);
      break;
  }
  flush(user);
}

void on_telnet_wont(interactive_t *user, unsigned char option) {
  switch (option) {
    case TELNET_TELOPT_ECHO:
      break;
    case TELNET_TELOPT_LINEMODE:
      // In character mode a WONT can be the peer's answer to the DONT that set_charmode sent. The
      // flag is kept then, so that set_linemode still knows the peer can do LINEMODE and asks for
      // it again.
      if (!(user->iflags & IFLAG_CHAR_MODE)) user->iflags &= ~IFLAG_LINEMODE;
      break;
    default:
      debug_log(DBG_telnet, "on_telnet_wont: unimplemented command %d.\n", option);
      break;
  }
}

void on_telnet_do(interactive_t *user, unsigned char option) {
  telnet_t *t = user->telnet;
  switch (option) {
    case TELOPT_GMCP:
      user->iflags |= IFLAG_GMCP;
      user_apply(user, "gmcp_enable", 0);
      break;
    case TELNET_TELOPT_SGA:
      // The option table accepts SGA, so libtelnet has already agreed when this event arrives.
      // That stands for a LINEMODE peer or in character mode; otherwise the WONT takes it back, as
      // many clients read SGA as a switch to sending single characters.
      if (user->iflags & IFLAG_LINEMODE) {
        user->iflags |= IFLAG_SGA;
        telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_SGA);
      } else if (user->iflags & IFLAG_CHAR_MODE) {
        telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_SGA);
      } else {
        telnet_negotiate(t, TELNET_WONT, TELNET_TELOPT_SGA);
      }
      break;
    case TELNET_TELOPT_TM:
      telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_TM);
      break;
    case TELOPT_CHARSET: {
      // Byte 1 is the CHARSET REQUEST code and ';' the separator in front of the only name
      // offered. The size less one leaves out the string's terminator: 1 + 1 + 5 = 7 bytes. The
      // peer's reply has no case of its own in on_telnet_subnegotiation and reaches the object as
      // telnet_suboption.
      static const char request[] = "\x01;UTF-8";
      telnet_begin_sb(t, TELOPT_CHARSET);
      telnet_send(t, request, sizeof request - 1);
      telnet_iac(t, TELNET_SE);
      break;
    }
    case TELNET_TELOPT_BINARY:
      // libtelnet 0.21 keeps no transmit-binary flag: text output asks this.
      user->telnet_binary = true;
      telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_BINARY);
      break;
    case TELNET_TELOPT_ECHO:
      break;
    case TELOPT_MSDP:
      user->iflags |= IFLAG_MSDP;
      user_apply(user, "msdp_enable", 0);
      break;
    case TELNET_TELOPT_MSSP:
      on_telnet_do_mssp(user);
      break;
    case TELNET_TELOPT_COMPRESS2:
      // Fails through libtelnet's error event when already compressing.
      if (!user->transport || !user->transport->compresses_stream()) telnet_begin_compress2(t);
      break;
    case TELOPT_MSP:
      if (CONFIG_INT(CFG_ENABLE_MSP)) {
        user->iflags |= IFLAG_MSP;
        user_apply(user, "msp_enable", 0);
      }
      break;
    case TELNET_TELOPT_ZMP:
      user->iflags |= IFLAG_ZMP;
      break;
    default:
      debug_log(DBG_telnet, "on_telnet_do: unimplemented code: %d.\n", option);
      // Refuses by name whatever has no case above, so a new row in the option table also needs a
      // case here to stay agreed.
      telnet_negotiate(t, TELNET_WONT, option);
      break;
  }
  flush(user);
}

void on_telnet_dont(interactive_t *user, unsigned char option) {
  telnet_t *t = user->telnet;
  switch (option) {
    case TELNET_TELOPT_SGA:
      if (user->iflags & IFLAG_LINEMODE) {
        user->iflags &= ~IFLAG_SGA;
        telnet_negotiate(t, TELNET_WONT, TELNET_TELOPT_SGA);
      }
      break;
    case TELOPT_MSP:
      telnet_negotiate(t, TELNET_WONT, TELOPT_MSP);
      user->iflags &= ~IFLAG_MSP;
      break;
    case TELNET_TELOPT_ECHO:
      break;
    case TELNET_TELOPT_BINARY:
      user->telnet_binary = false;
      break;
    default:
      debug_log(DBG_telnet, "on_telnet_dont: unimplemented code: %d.\n", option);
      break;
  }
}

void on_telnet_subnegotiation(interactive_t *user, unsigned char option, const char *payload,
                              size_t size) {
  // The cases below read bytes[0] without a test of their own, so an empty payload has to end
  // here.
  if (size == 0) return;
  const auto *bytes = reinterpret_cast<const unsigned char *>(payload);
  switch (option) {
    case TELNET_TELOPT_TTYPE:
    case TELNET_TELOPT_ENVIRON:
    case TELNET_TELOPT_NEW_ENVIRON:
    case TELNET_TELOPT_MSSP:
    case TELNET_TELOPT_COMPRESS2:
    case TELNET_TELOPT_ZMP:
      return;  // libtelnet reports these as their own events
    case TELNET_TELOPT_NAWS:
      if (size >= 4) {
        // Width and height are 16-bit numbers, high byte first: the bytes 0 80 0 24 give 80 by 24,
        // and 1 4 as the first pair gives 1 * 256 + 4 = 260. Shorter payloads are ignored and the
        // last known size stays.
        user->naws_w = (bytes[0] << 8) | bytes[1];
        user->naws_h = (bytes[2] << 8) | bytes[3];
        push_number(user->naws_w);
        push_number(user->naws_h);
        user_apply(user, "window_size", 2);
      }
      break;
    case TELOPT_MSDP:
    case TELOPT_GMCP:
      // The payload comes with a length and no promise of a terminator, so strnlen stops at the
      // first zero byte or at size, whichever comes first.
      push_scrubbed(payload, strnlen(payload, size));
      user_apply(user, option == TELOPT_MSDP ? "msdp" : "gmcp", 1);
      break;
    case TELNET_TELOPT_LINEMODE:
      // Options inside LINEMODE are all refused with the opposite verb and the same option byte:
      // WILL x gets DONT x, and DO x gets WONT x.
      if (size >= 2 && (bytes[0] == TELNET_WILL || bytes[0] == TELNET_DO)) {
        const char refusal[] = {static_cast<char>(bytes[0] == TELNET_WILL ? TELNET_DONT : TELNET_WONT),
                                static_cast<char>(bytes[1])};
        send_sb(user, TELNET_TELOPT_LINEMODE, refusal, sizeof refusal);
      } else if (size >= 2 && bytes[0] == LM_MODE && !(bytes[1] & LM_MODE_ACK)) {
        send_linemode_mode(user, LM_EDIT | LM_TRAPSIG | LM_MODE_ACK);
      }
      break;
    default: {
      std::string text(payload, size);
      // Zero bytes become 'I' one for one, so the length stays the same and no terminator appears
      // inside the string: the bytes 1 0 5 reach the object as 1 'I' 5.
      for (char &c : text) {
        if (c == '\0') c = 'I';
      }
      push_scrubbed(text.data(), text.size());
      user_apply(user, "telnet_suboption", 1);
      break;
    }
  }
  flush(user);
}

void on_telnet_zmp(interactive_t *user, const char **argv, size_t argc) {
  user->iflags |= IFLAG_ZMP;
  // Without this test argc - 1 would wrap around, being unsigned, and argv[0] would be read from
  // an empty list.
  if (argc == 0) return;
  push_scrubbed(argv[0], std::strlen(argv[0]));
  // The command name is passed apart from its arguments: with argc 3, the apply gets argv[0] and
  // an array of 2, where argv[i] fills slot i - 1. The loop fills every slot.
  array_t *args = allocate_empty_array(static_cast<int>(argc - 1));
  for (size_t i = 1; i < argc; i++) {
    std::string word = u8_scrub(argv[i], std::strlen(argv[i]));
    put_malloced_string(&args->item[i - 1], new_counted_string(word.data(), word.size()));
  }
  push_refed_array(args);
  user_apply(user, "zmp_command", 2);
}

void on_telnet_environ(interactive_t *user, const telnet_environ_t *values, size_t size) {
  // One apply per variable, so any of these calls may end the connection; user_apply then drops
  // the pushed pair of each later variable.
  for (size_t i = 0; i < size; i++) {
    if (!values[i].var || !values[i].value) continue;
    push_scrubbed(values[i].var, std::strlen(values[i].var));
    push_scrubbed(values[i].value, std::strlen(values[i].value));
    user_apply(user, "receive_environ", 2);
  }
}

void telnet_event_handler(telnet_t *, telnet_event_t *ev, void *arg) {
  auto *user = static_cast<interactive_t *>(arg);
  switch (ev->type) {
    case TELNET_EV_DATA:
      if (!user->telnet_sb_dropped) on_telnet_data(user, ev->data.buffer, ev->data.size);
      return;
    case TELNET_EV_SEND:
      // Everything the telnet_ calls produce, encoded, passes through here. It is handled ahead of
      // the closing test below, so a last message can still go out while there is a transport.
      if (user->transport) user->transport->write(ev->data.buffer, ev->data.size);
      return;
    default:
      break;
  }
  // An apply may have ended the connection while the parser goes on with
  // the rest of the received bytes: those are dropped.
  if (closing(user)) return;
  switch (ev->type) {
    case TELNET_EV_IAC:
      // After an oversized subnegotiation was given up, its closing SE arrives as a plain command.
      // It ends the stretch in which data events are ignored and is not handed on.
      if (user->telnet_sb_dropped && ev->iac.cmd == TELNET_SE) {
        user->telnet_sb_dropped = false;
        break;
      }
      on_telnet_iac(user, ev->iac.cmd);
      break;
    case TELNET_EV_WILL:
      // Set for WILL, WONT, DO and DONT alike, since even a refusal shows that the other end
      // speaks telnet.
      user->iflags |= IFLAG_TELNET_PEER;
      on_telnet_will(user, ev->neg.telopt);
      break;
    case TELNET_EV_WONT:
      user->iflags |= IFLAG_TELNET_PEER;
      on_telnet_wont(user, ev->neg.telopt);
      break;
    case TELNET_EV_DO:
      user->iflags |= IFLAG_TELNET_PEER;
      on_telnet_do(user, ev->neg.telopt);
      break;
    case TELNET_EV_DONT:
      user->iflags |= IFLAG_TELNET_PEER;
      on_telnet_dont(user, ev->neg.telopt);
      break;
    case TELNET_EV_SUBNEGOTIATION:
      on_telnet_subnegotiation(user, ev->sub.telopt, ev->sub.buffer, ev->sub.size);
      break;
    case TELNET_EV_COMPRESS:
      user->iflags |= IFLAG_MCCP;
      break;
    case TELNET_EV_ZMP:
      on_telnet_zmp(user, ev->zmp.argv, ev->zmp.argc);
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_IS && ev->ttype.name) {
        push_scrubbed(ev->ttype.name, std::strlen(ev->ttype.name));
        user_apply(user, "terminal_type", 1);
      }
      break;
    case TELNET_EV_ENVIRON:
      if (ev->environ.cmd == TELNET_ENVIRON_IS || ev->environ.cmd == TELNET_ENVIRON_INFO) {
        on_telnet_environ(user, ev->environ.values, ev->environ.size);
      }
      break;
    case TELNET_EV_MSSP:
      on_telnet_do_mssp(user);
      break;
    case TELNET_EV_WARNING:
      debug_log(DBG_telnet, "TELNET_EV_WARNING: %s. \n", ev->error.msg);
      // The parser gives up a subnegotiation past its buffer and reads the
      // rest as text: that rest is no input of the user's.  (This library
      // version leaves errcode unset in warnings; the message tells.)
      if (ev->error.msg && std::strstr(ev->error.msg, "subnegotiation buffer size limit")) {
        user->telnet_sb_dropped = true;
      }
      break;
    case TELNET_EV_ERROR:
      debug_log(DBG_telnet, "TELNET_EV_ERROR: %s. \n", ev->error.msg);
      break;
    default:
      debug_log(DBG_telnet, "unhandled event: %d", static_cast<int>(ev->type));
      break;
  }
}

// One MSSP variable: VAR name VAL value, and for an array one more VAL per
// further string.
constexpr const char *TELNET_MSSP_VALUE = "\x01%s\x02%s";

// Runs inside the subnegotiation on_telnet_do_mssp has opened. PORT with the array "4000", "4001"
// goes out as 1 PORT 2 4000 2 4001. An array whose first item is no string is left out whole, as
// its name would have no value to follow; later items that are no strings are left out singly.
// Numbers are not sent either.
int send_mssp_val(mapping_t *, mapping_node_s *node, void *arg) {
  auto *user = static_cast<interactive_t *>(arg);
  if (!user->telnet) return 1;
  const svalue_t &key = node->values[0];
  const svalue_t &value = node->values[1];
  if (key.type != T_STRING) return 0;
  if (value.type == T_STRING) {
    telnet_printf(user->telnet, TELNET_MSSP_VALUE, key.u.string, value.u.string);
  } else if (value.type == T_ARRAY && value.u.arr->size > 0 && value.u.arr->item[0].type == T_STRING) {
    array_t *arr = value.u.arr;
    telnet_printf(user->telnet, TELNET_MSSP_VALUE, key.u.string, arr->item[0].u.string);
    for (int i = 1; i < arr->size; i++) {
      if (arr->item[i].type == T_STRING) telnet_printf(user->telnet, "\x02%s", arr->item[i].u.string);
    }
    flush(user);
  }
  return 0;
}

}  // namespace

// Copies valid UTF-8 unchanged and puts U+FFFD for what is broken, so the result can be up to
// three times as long as the input. For E2 82 41, the lead wants two more bytes but 41 is none: E2
// 82 becomes one U+FFFD and 'A' is read afresh. A sequence cut off by the end is replaced too, so
// a caller that expects more bytes must hold them back first.
std::string u8_scrub(const char *data, size_t len) {
  static const char replacement[] = "\xEF\xBF\xBD";
  const auto *s = reinterpret_cast<const unsigned char *>(data);
  std::string out;
  out.reserve(len);
  size_t i = 0;
  while (i < len) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      i++;
      continue;
    }
    // The bounds of the second byte depend on the lead (no overlong forms,
    // no surrogates, nothing above U+10FFFF).
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.append(replacement, 3);
      i++;
      continue;
    }
    // j starts past the lead byte and stops on the first byte that does not fit, so each round
    // moves on by at least one byte and the misfit is examined again as a possible lead. ED A0 80,
    // a surrogate, fails at its second byte and gives three replacements.
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < len) {
      unsigned char b = s[j];
      bool ok = got == 0 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      got++;
      j++;
    }
    if (got == need) {
      out.append(data + i, j - i);
    } else {
      out.append(replacement, 3);  // the valid start of a broken sequence is one error
    }
    i = j;
  }
  return out;
}

// libtelnet keeps the pointers to the option table and to the record, so the record must outlive
// its parser; the tables are static. If telnet_init fails, the pointer stays null and the
// functions here do nothing for this user.
void init_telnet(interactive_t *user) {
  bool ws = user->transport && user->transport->compresses_stream();
  user->telnet = telnet_init(ws ? my_telopts_ws.data() : my_telopts.data(), telnet_event_handler, 0, user);
  if (user->telnet) send_initial_telnet_negotiations(user);
}

// DO asks the peer to use an option, WILL offers it from our side; the replies come back as
// events. Type, window size, environment and charset are raised on every connection, the others by
// configuration, and compression by the kind of transport.
void send_initial_telnet_negotiations(interactive_t *user) {
  telnet_t *t = user->telnet;
  if (!t) return;
  telnet_negotiate(t, TELNET_DO, TELNET_TELOPT_TTYPE);
  telnet_negotiate(t, TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(t, TELNET_DO, TELNET_TELOPT_NEW_ENVIRON);
  if (!user->transport || !user->transport->compresses_stream()) {
    telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_COMPRESS2);
  }
  if (CONFIG_INT(CFG_ENABLE_MXP)) telnet_negotiate(t, TELNET_DO, TELOPT_MXP);
  if (CONFIG_INT(CFG_ENABLE_GMCP)) telnet_negotiate(t, TELNET_WILL, TELOPT_GMCP);
  if (CONFIG_INT(CFG_ENABLE_MSDP)) telnet_negotiate(t, TELNET_WILL, TELOPT_MSDP);
  if (CONFIG_INT(CFG_ENABLE_ZMP)) telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_ZMP);
  if (CONFIG_INT(CFG_ENABLE_MSSP)) telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_MSSP);
  telnet_negotiate(t, TELNET_WILL, TELOPT_CHARSET);
  if (CONFIG_INT(CFG_ENABLE_MSP)) telnet_negotiate(t, TELNET_WILL, TELOPT_MSP);
}

void free_telnet(interactive_t *user) {
  if (!user->telnet) return;
  // Called from an apply during telnet_recv, a release now would pull the parser from under the
  // library. The pointer stays set until comm_telnet_received calls here again, by then no longer
  // as the receiver.
  if (user == receiving) {
    free_after_receive = true;
    return;
  }
  telnet_free(user->telnet);
  user->telnet = nullptr;
}

// The room is asked for anew in each round, because the chunk just handled may have filled the
// command buffer, and closing is tested because it may have ended the connection. Bytes there is
// no room for stay in the evbuffer.
void read_command_input(interactive_t *user, evbuffer *in) {
  char chunk[65536];
  while (evbuffer_get_length(in) > 0 && !closing(user)) {
    bool dropped;
    size_t room = static_cast<size_t>(
        command_read_amount(*user, (user->iflags & IFLAG_COMMAND_READY) != 0, &dropped));
    if (room == 0) {
      // The socket is not read until the buffered commands have run
      // (resume_command_input): the peer is held back, nothing is dropped.
      if (user->ev_buffer) bufferevent_disable(user->ev_buffer, EV_READ);
      return;
    }
    if (dropped) user->iflags |= IFLAG_DISCARD_LINE;
    int n = evbuffer_remove(in, chunk, std::min(sizeof chunk, room));
    if (n <= 0) return;
    count_read(user, static_cast<size_t>(n));
    comm_telnet_received(user, chunk, n);
  }
}

void resume_command_input(interactive_t *user) {
  bufferevent *bev = user->ev_buffer;
  // Reading that is still enabled was never held back, so there is nothing to resume.
  if (!bev || closing(user) || (bufferevent_get_enabled(bev) & EV_READ)) return;
  // The commands that ran freed too little for a read to take anything.
  if (command_input_waits(*user, (user->iflags & IFLAG_COMMAND_READY) != 0)) return;
  // Bytes already in the buffer raise no new read event by themselves, so get_user_data is called
  // for them. Reading is enabled first: should handling those bytes turn it off again, it stays
  // off.
  bufferevent_enable(bev, EV_READ);
  get_user_data(user);
}

void comm_telnet_received(interactive_t *user, const char *data, int len) {
  if (len <= 0 || !user->telnet) return;
  input_echo_t echo;
  echo.from = user->text_end;
  input_echo_t *outer_echo = user->echo;
  // user->echo points to a local of this call and must be put back before returning. The outer
  // values are saved because an apply may lead to another receive inside this one, which must not
  // change whose release is pending.
  user->echo = &echo;
  interactive_t *outer = receiving;
  bool outer_free = free_after_receive;
  receiving = user;
  free_after_receive = false;
  telnet_recv(user->telnet, data, static_cast<size_t>(len));
  // Read before the outer flag is restored over it. receiving must also be restored before
  // free_telnet is called, or the release would be put off again.
  bool release = free_after_receive;
  receiving = outer;
  free_after_receive = outer_free;
  user->echo = outer_echo;
  if (release) {
    free_telnet(user);
    return;
  }
  if (closing(user)) return;
  // The snooper is shown only reads that made the buffer longer, and nothing while IFLAG_NO_ECHO
  // is set, as when input is typed unseen.
  if (user->text_end > echo.from && user->snooped_by && !(user->iflags & IFLAG_NO_ECHO)) {
    // What the user typed, as edited, without the server's marks.
    std::string text = echoed_input(user, echo);
    if (CONFIG_INT(CFG_RECEIVE_SNOOP)) {
      push_text(text.data(), text.size());
      eval_reentry_t reentry;
      safe_apply("receive_snoop", user->snooped_by, 1, ORIGIN_DRIVER);
    } else {
      add_message(user->snooped_by, "%", 1);
      add_message(user->snooped_by, text.data(), static_cast<int>(text.size()));
    }
    if (closing(user)) return;
  }
  // Also when the read left the buffer no longer than it was: its line end
  // may have come with backspaces that took as much.
  schedule_ready_command(user);
}

void telnet_send_text(interactive_t *user, const char *data, size_t len) {
  telnet_t *t = user->telnet;
  if (!t || len == 0) return;
  // In binary mode the line end rules of plain telnet text do not apply, so the bytes go out
  // untranslated; libtelnet still doubles the byte 255.
  if (user->telnet_binary) {
    telnet_send(t, data, len);
    return;
  }
  // Translated into one piece, so that the stream (and a compressed one
  // above all) gets one write per message.
  static std::string out;
  out.clear();
  size_t run = 0;
  // run is the start of the stretch not yet copied. For "a\nb", the '\n' at 1 copies "a" and CR LF
  // and sets run to 2, and "b" follows after the loop. A lone CR must be followed by a zero byte
  // in telnet text, hence the explicit length of 2.
  for (size_t i = 0; i < len; i++) {
    char c = data[i];
    if (c != '\n' && c != '\r') continue;
    out.append(data + run, i - run);
    if (c == '\n') {
      out.append("\r\n", 2);
    } else {
      out.append("\r\0", 2);
    }
    run = i + 1;
  }
  // Every translated character sets run to at least 1, so 0 means there was none and the text can
  // go out without the copy.
  if (run == 0) {
    telnet_send(t, data, len);
    return;
  }
  out.append(data + run, len - run);
  telnet_send(t, out.data(), out.size());
  if (out.capacity() > 65536) std::string().swap(out);  // keep no big message's block
}

// Claiming that we do the echoing makes the client stop showing what is typed; telnet_echo_on
// withdraws the claim.
void telnet_echo_off(interactive_t *user) {
  if (!user->telnet) return;
  telnet_negotiate(user->telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  flush(user);
}

void telnet_echo_on(interactive_t *user) {
  if (!user->telnet) return;
  telnet_negotiate(user->telnet, TELNET_WONT, TELNET_TELOPT_ECHO);
  flush(user);
}

void set_linemode(interactive_t *user) {
  if (!user->telnet) return;
  if (user->iflags & IFLAG_LINEMODE) {
    telnet_negotiate(user->telnet, TELNET_DO, TELNET_TELOPT_LINEMODE);
    send_linemode_mode(user, LM_EDIT | LM_TRAPSIG);
  } else {
    telnet_negotiate(user->telnet, TELNET_WONT, TELNET_TELOPT_SGA);
  }
  flush(user);
}

// A LINEMODE peer leaves line editing when that option is turned off; for others, the offer of SGA
// is the usual sign to send each character at once. set_linemode undoes either one.
void set_charmode(interactive_t *user) {
  if (!user->telnet) return;
  if (user->iflags & IFLAG_LINEMODE) {
    telnet_negotiate(user->telnet, TELNET_DONT, TELNET_TELOPT_LINEMODE);
  } else {
    telnet_negotiate(user->telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  }
  flush(user);
}

// Does not flush, unlike the mode and echo functions above.
void telnet_send_ga(interactive_t *user) {
  if (user->telnet) telnet_iac(user->telnet, TELNET_GA);
}

void on_telnet_do_mssp(interactive_t *user) {
  if (!user->telnet) return;
  svalue_t *ret;
  {
    eval_reentry_t reentry;
    ret = safe_apply_master_ob(APPLY_GET_MUD_STATS, 0);
  }
  mapping_t *table = nullptr;
  if (ret && ret != MASTER_NOT_LOADED && ret->type == T_MAPPING) {
    // The answer's reference moves here (no count is added, none refused).
    table = ret->u.map;
    *ret = const0;
  } else {
    table = allocate_mapping(0);
  }
  // The master apply may have ended the connection, so the parser is looked up again. The table is
  // owned here in both branches above and is freed below even if nothing was sent.
  if (user->telnet) {
    telnet_begin_sb(user->telnet, TELNET_TELOPT_MSSP);
    // NAME, PLAYERS and UPTIME get a default only when the table holds no string for them; a
    // string of the table's own goes out through mapTraverse instead.
    auto missing = [&](const char *key) {
      svalue_t *v = find_string_in_mapping(table, key);
      return !v || v->type != T_STRING;
    };
    if (missing("NAME")) {
      const char *name = CONFIG_STR(CFG_MUD_NAME);
      telnet_printf(user->telnet, TELNET_MSSP_VALUE, "NAME", name ? name : "");
    }
    if (missing("PLAYERS")) {
      telnet_printf(user->telnet, TELNET_MSSP_VALUE, "PLAYERS", std::to_string(all_users.size()).c_str());
    }
    if (missing("UPTIME")) {
      // MSSP defines UPTIME as the time of the start and not as the seconds since, so boot_time is
      // sent as it is.
      telnet_printf(user->telnet, TELNET_MSSP_VALUE, "UPTIME", std::to_string(boot_time).c_str());
    }
    mapTraverse(table, send_mssp_val, user);
    if (user->telnet) telnet_iac(user->telnet, TELNET_SE);
  }
  free_mapping(table);
}
