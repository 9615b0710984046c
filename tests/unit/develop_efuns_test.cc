// debug_info's object state of a connected object: the protocol lines that
// only an object with a connection has.
#include <gtest/gtest.h>

#include <string>

#include "efun_test_support.h"
#include "net/interactive.h"
#include "vm/internal/base/instrs.h"

namespace {

class DebugInfo : public EfunTest {
 protected:
  // debug_info(0, ob), or the error text.
  std::string object_state(object_t *ob) {
    svalue_t v{T_OBJECT, 0, {0}};
    v.u.ob = ob;
    std::string err = call(f_debug_info, {0, Val::value(v)});
    return err.empty() ? std::string(got.u.string) : err;
  }
};

TEST_F(DebugInfo, AConnectedObjectListsItsProtocolsAfterTheDestructNotice) {
  CONFIG_INT(CFG_NO_RESETS) = 0;
  ProgramBuilder b("/user.c");
  b.function("f").op(F_RETURN_ZERO);
  object_t *ob = object(b.build(), "user");
  std::string alone = object_state(ob);
  EXPECT_EQ(alone.find("O_ZMP"), std::string::npos) << alone;

  interactive_t user;
  user.iflags = IFLAG_GMCP | IFLAG_MCCP | IFLAG_MSDP | IFLAG_TELNET_PEER;
  ob->interactive = &user;
  std::string text = object_state(ob);
  ob->interactive = nullptr;

  size_t from = text.find("O_NOTIFY_DESTRUCT : FALSE\n");
  size_t to = text.find("next_reset  :");
  ASSERT_NE(from, std::string::npos) << text;
  ASSERT_NE(to, std::string::npos) << text;
  from += sizeof "O_NOTIFY_DESTRUCT : FALSE\n" - 1;
  EXPECT_EQ(text.substr(from, to - from),
            "O_ZMP             : FALSE\n"
            "O_GMCP            : TRUE\n"
            "O_MXP             : FALSE\n"
            "O_COMPRESS        : TRUE\n"
            "O_MSP             : FALSE\n"
            "O_MSDP            : TRUE\n");
  // Everything else is as for the same object without a connection.
  EXPECT_EQ(text.substr(0, from) + text.substr(to), alone);
}

}  // namespace
