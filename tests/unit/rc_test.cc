/*
 * Feeds configuration text to the runtime's config reader and checks its verdict, the exact text
 * it logs and the values it stores. Nearly all cases go through load(), which appends nothing
 * itself, so a test joins its own lines to BASE, the smallest text that reads without a message.
 * The results land in global tables for strings, integers, ports and commands, which the next load
 * overwrites, so checks must directly follow the load they are about. The last test instead runs
 * read_config() on a named pipe in a forked child, because a failure there ends the process and
 * the read has to be interrupted by a signal.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "test_support.h"

namespace {

// The required keys; every case below adds its own lines to these.
const std::string BASE =
    "name : Test World\n"
    "mudlib directory : /srv/world\n"
    "log directory : log\n"
    "include directories : /include\n"
    "master file : /master\n"
    "debug log file : debug.log\n";

// The outcome of one read. The values read are not in here but in the global tables.
struct Loaded {
  bool ok;
  std::string out;  // everything logged while reading
};

// Captures stdout around the read, as the log is written there, so that tests can compare messages
// exactly. The capture is ended on success and failure alike, and a second one must not be started
// before that.
Loaded load(const std::string &text) {
  testing::internal::CaptureStdout();
  bool ok = load_config_text(text);
  return {ok, testing::internal::GetCapturedStdout()};
}

// Looks a key up by its exact name and turns its position into an index of config_int. The
// positions in INT_FLAGS start at CONFIG_INT_BASE, so that base is subtracted.
int int_slot(const char *key) {
  for (const auto &flag : INT_FLAGS) {
    if (std::strcmp(flag.key, key) == 0) return flag.pos - CONFIG_INT_BASE;
  }
  ADD_FAILURE() << "no integer key " << key;
  // Slot 0 is returned only to have a value. The failure recorded above already fails the test.
  return 0;
}

}  // namespace

TEST(Config, SchemaTablesMatchTheSlotsTheRuntimeReads) {
  EXPECT_EQ(int_slot("time to clean up"), CFG_TIME_TO_CLEAN_UP);
  EXPECT_EQ(int_slot("maximum string length"), CFG_MAX_STRING_LENGTH);
  EXPECT_EQ(int_slot("display preload progress"), CFG_DISPLAY_PRELOAD_PROGRESS);
  EXPECT_EQ(int_slot("enable msdp"), CFG_ENABLE_MSDP);
  EXPECT_STREQ(INT_FLAGS[50].key, "display preload progress");  // table order, not slot order
  EXPECT_STREQ(INT_FLAGS[51].key, "enable mxp");
  EXPECT_EQ(STR_FLAGS[NUM_STR_FLAGS - 1].pos, CFG_WRITABLE_OS_ENV);
  // Compares each pair once. Two keys with the same position would overwrite each other's value.
  for (int i = 0; i < NUM_INT_FLAGS; i++) {
    for (int j = i + 1; j < NUM_INT_FLAGS; j++) EXPECT_NE(INT_FLAGS[i].pos, INT_FLAGS[j].pos);
  }
}

// Only the first missing key is named, in the reader's own order. Keys are case-sensitive, so
// "Name" does not supply "name", and a key with nothing after the colon counts as missing. The
// last row shows that a websocket port makes "websocket http dir" required as well.
TEST(Config, MissingRequiredKeyEndsStartUpNamingTheFirstOne) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "*Error in config file.  Missing line:\n\tname \n"},
      {"# only a comment\n\n   \n", "*Error in config file.  Missing line:\n\tname \n"},
      {"Name : x\nmudlib directory : /m\n", "*Error in config file.  Missing line:\n\tname \n"},
      {"name : x\nlog directory : l\n", "*Error in config file.  Missing line:\n\tmudlib directory \n"},
      {"name : x\nmudlib directory : /m\nlog directory : l\ninclude directories : /i\nmaster file :\n",
       "*Error in config file.  Missing line:\n\tmaster file \n"},
      {BASE + "external_port_2 : websocket 8080\n",
       "*Error in config file.  Missing line:\n\twebsocket http dir \n"},
  };
  for (const auto &c : cases) {
    Loaded r = load(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.text << "\n" << r.out;
  }
}

TEST(Config, CompleteFileReadsQuietlyWithDefaults) {
  Loaded r = load(BASE);
  ASSERT_TRUE(r.ok);
  // Comparing with the empty string proves that BASE causes no warning, which the exact message
  // checks of the later tests depend on.
  EXPECT_EQ(r.out, "");
  EXPECT_STREQ(config_str[CFG_MUD_NAME], "Test World");
  EXPECT_STREQ(config_str[CFG_MUDLIB_DIR], "/srv/world");
  EXPECT_STREQ(config_str[CFG_SIMUL_EFUN_FILE], "");
  EXPECT_STREQ(config_str[CFG_GLOBAL_INCLUDE_FILE], "");
  EXPECT_STREQ(config_str[CFG_DEFAULT_FAIL_MESSAGE], "What?\n");
  // String slots without a line in the file hold an empty string or a default, never a null
  // pointer.
  for (int i = 0; i < NUM_CONFIG_STRS; i++) ASSERT_NE(config_str[i], nullptr) << i;
  for (const auto &flag : INT_FLAGS) {
    EXPECT_EQ(config_int[flag.pos - CONFIG_INT_BASE], flag.defaultValue) << flag.key;
  }
  EXPECT_EQ(config_int[CFG_PORT_NUMBER], 0);
  EXPECT_EQ(config_int[1], 0);  // slots of no key
  // Without port lines each entry must be reset to an undefined kind and the descriptor -1, which
  // is not a valid open file.
  for (const auto &port : external_port) {
    EXPECT_EQ(port.kind, PORT_UNDEFINED);
    EXPECT_EQ(port.fd, -1);
  }
}

TEST(Config, MissingRecommendedKeyOnlyWarns) {
  std::string text = BASE;
  // The debug log line is the last one in BASE, so erasing from its start to the end of the text
  // removes that line alone.
  text.erase(text.find("debug log file"));
  Loaded r = load(text);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out, "*Warning: Missing line in config file:\n\tdebug log file \n");
  EXPECT_STREQ(config_str[CFG_DEBUG_LOG_FILE], "");
}

// A number outside the key's range is replaced by the default with a message. Of two lines with
// the same key the first one with a number counts: 10 wins over 20, but "abc" is passed over in
// favour of 30. Text after the digits is ignored, and blanks within a key or around the colon may
// differ from the table's spelling.
TEST(Config, IntegerValuesAreRangeCheckedAndRepaired) {
  struct Case {
    std::string lines;
    // Index into config_int to check, which is not always the slot of the key in the line: the
    // "trace code : 0" row looks at CFG_TRACE to see that it keeps its default of 1.
    int slot;
    int expected;
    std::string message;  // "" when the value is taken silently
  } cases[] = {
      {"maximum local variables : 300\n", CFG_MAX_LOCAL_VARIABLES, 64,
       "maximum local variables: invalid new value, resetting to default.\n"},
      {"maximum local variables : 64\n", CFG_MAX_LOCAL_VARIABLES, 64, ""},
      {"maximum local variables : 255\n", CFG_MAX_LOCAL_VARIABLES, 255, ""},
      {"hash table size : 5000\n", CFG_HASH_TABLE_SIZE, 65536,
       "hash table size: invalid new value, resetting to default.\n"},
      {"gametick msec : -5\n", CFG_GAMETICK_MSEC, 1000,
       "gametick msec: invalid new value, resetting to default.\n"},
      // Beyond 32 bits is out of range, not wrapped into it.
      {"maximum array size : 4294982296\n", CFG_MAX_ARRAY_SIZE, 15000,
       "maximum array size: invalid new value, resetting to default.\n"},
      {"maximum array size : 99999999999999999999999\n", CFG_MAX_ARRAY_SIZE, 15000,
       "maximum array size: invalid new value, resetting to default.\n"},
      {"time to reset : 10\ntime to reset : 20\n", CFG_TIME_TO_RESET, 10, ""},
      {"time to reset : 12abc\n", CFG_TIME_TO_RESET, 12, ""},
      {"time to reset : abc\ntime to reset : 30\n", CFG_TIME_TO_RESET, 30, ""},
      {"time to reset : +40\n", CFG_TIME_TO_RESET, 40, ""},
      {"time to reset:7\n", CFG_TIME_TO_RESET, 7, ""},
      {"timeto   reset \t:  8   # eight\n", CFG_TIME_TO_RESET, 8, ""},
      {"Time to reset : 9\n", CFG_TIME_TO_RESET, 900, ""},
      {"trace code : 0\n", CFG_TRACE, 1, ""},  // "trace" is not a prefix match
      {"trace code : 1\n", CFG_TRACE_CODE, 1, ""},
      {"port number : 4000\n", CFG_PORT_NUMBER, 4000, ""},
  };
  for (const auto &c : cases) {
    Loaded r = load(BASE + c.lines);
    ASSERT_TRUE(r.ok) << c.lines;
    EXPECT_EQ(config_int[c.slot], c.expected) << c.lines;
    // The message matters as much as the value. 4294982296 is 2^32 + 15000, so wrapping it to 32
    // bits would give 15000, the same as the default, and only the message tells the two apart.
    EXPECT_EQ(r.out, c.message) << c.lines;
  }
}

// Blanks around a value and a trailing comment are dropped, while blanks inside it stay. The fail
// message gets a newline added, so "Huh?" is stored as "Huh?\n", but the error message does not. A
// global include name without quotes or angle brackets is given quotes, with a message.
TEST(Config, StringValuesLoseCommentsAndOuterBlanks) {
  struct Case {
    std::string lines;
    // For obsolete and unknown keys this names the unrelated "mud ip" slot, which must stay empty.
    int slot;
    std::string expected;
    std::string message;
  } cases[] = {
      {"mud ip : 10.0.0.1    # the public address\n", CFG_MUD_IP, "10.0.0.1", ""},
      {"default error message :   Something  went wrong.  \n", CFG_DEFAULT_ERROR_MESSAGE,
       "Something  went wrong.", ""},
      {"mud ip:127.0.0.1\n", CFG_MUD_IP, "127.0.0.1", ""},
      {"default fail message : Huh?\n", CFG_DEFAULT_FAIL_MESSAGE, "Huh?\n", ""},
      {"global include file : <globals.h>\n", CFG_GLOBAL_INCLUDE_FILE, "<globals.h>", ""},
      {"global include file : \"/include/g.h\"\n", CFG_GLOBAL_INCLUDE_FILE, "\"/include/g.h\"",
       ""},
      {"global include file : /include/g.h\n", CFG_GLOBAL_INCLUDE_FILE, "\"/include/g.h\"",
       "Missing '\"' or '<' around global include file name; adding quotes.\n"},
      {"swap file : /tmp/swap\n", CFG_MUD_IP, "",
       "*Warning: obsolete line in config file, please delete:\n\tswap file \n"},
      {"wombles : 3\n", CFG_MUD_IP, "",
       "*Warning: obsolete line in config file, please delete:\n\twombles \n"},
      {"wombles : many\n", CFG_MUD_IP, "", ""},  // integer obsolete keys need a number
      {"unheard of key : 1\n", CFG_MUD_IP, "", ""},
  };
  for (const auto &c : cases) {
    Loaded r = load(BASE + c.lines);
    ASSERT_TRUE(r.ok) << c.lines;
    // The expected value is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(config_str[c.slot], c.expected) << c.lines;
    EXPECT_EQ(r.out, c.message) << c.lines;
  }
}

TEST(Config, ObsoleteKeysWarnInTheirOwnOrderWhateverTheFileOrder) {
  // Listed in the order in which the warnings must appear.
  const char *keys[] = {"address server ip", "address server port", "reserved size",
                        "fd6 kind",          "fd6 port",            "binary directory",
                        "swap file",         "wombles",             "warn tab"};
  std::string lines, expected;
  for (const char *key : keys) {
    // Each line is put in front of the earlier ones, so the file holds the keys in reverse and a
    // reader that warned in file order would fail. The value 1 is a number because some obsolete
    // keys are recognised only with one.
    lines = std::string(key) + " : 1\n" + lines;
    expected += std::string("*Warning: obsolete line in config file, please delete:\n\t") + key +
                " \n";
  }
  Loaded r = load(BASE + lines);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, expected);
}

TEST(Config, LongLinesAreCutAt119CharactersWithAWarning) {
  // The key with its colon and blanks takes 24 characters, which leaves 119 - 24 = 95 for the
  // value.
  std::string exact = "default error message : " + std::string(119 - 24, 'e');
  ASSERT_EQ(exact.size(), 119u);
  Loaded r = load(BASE + exact + "\n");
  ASSERT_TRUE(r.ok);
  // A line of exactly 119 characters loses nothing but is still reported, because the warning
  // depends on the length reached and not on whether anything followed.
  EXPECT_EQ(r.out, "*Warning: possible truncated config line: " + exact + "\n");
  EXPECT_EQ(std::string(config_str[CFG_DEFAULT_ERROR_MESSAGE]), exact.substr(24));

  std::string longer = "default error message : " + std::string(150 - 24, 'f');
  // The line after the long one shows that the 31 characters cut off are skipped and do not
  // disturb the reading of what follows.
  r = load(BASE + longer + "\nmud ip : 1.2.3.4\n");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, "*Warning: possible truncated config line: " + longer.substr(0, 119) + "\n");
  EXPECT_EQ(std::string(config_str[CFG_DEFAULT_ERROR_MESSAGE]).size(), 119u - 24);
  EXPECT_STREQ(config_str[CFG_MUD_IP], "1.2.3.4");

  // 118 characters is the longest line that passes without a warning.
  std::string shorter = "default error message : " + std::string(118 - 24, 'g');
  r = load(BASE + shorter + "\n");
  EXPECT_EQ(r.out, "");
}

// Each port line gives a lower-case kind and a number from 0 to 65535, and words after these are
// ignored. A bad line makes the read fail. "port number" is another way to define port 1 as
// telnet: it takes precedence over external_port_1, which is then ignored with a warning, and
// leaves the other ports alone.
TEST(Config, PortLines) {
  struct Case {
    std::string lines;
    bool ok;
    std::string message;
    // Counts from 0 while the keys count from 1, so external_port_3 is checked at index 2.
    int port;  // index checked
    int kind;
    int number;
  } cases[] = {
      {"external_port_1 : telnet 4000\n", true, "", 0, PORT_TELNET, 4000},
      {"external_port_2 : binary 4001\n", true, "", 1, PORT_BINARY, 4001},
      {"external_port_3 : ascii 4002 trailing words\n", true, "", 2, PORT_ASCII, 4002},
      {"external_port_4 :   MUD\t4003\n", true, "", 3, PORT_MUD, 4003},
      {"external_port_5 : websocket 8080\nwebsocket http dir : www\n", true, "", 4, PORT_WEBSOCKET,
       8080},
      {"external_port_1 : Telnet 4000\n", false, "Unknown kind of external port: Telnet\n", 0, 0,
       0},
      {"external_port_1 : telnet\n", false, "Syntax error in port specification\n", 0, 0, 0},
      {"external_port_1 : telnet four\n", false, "Syntax error in port specification\n", 0, 0, 0},
      // A port is 16 bits: the bind would silently cut a larger number.
      {"external_port_1 : telnet 65535\n", true, "", 0, PORT_TELNET, 65535},
      {"external_port_2 : ascii 0\n", true, "", 1, PORT_ASCII, 0},
      {"external_port_1 : telnet 112836\n", false,
       "Error in config file: 'external_port_1 : telnet 112836': a port number must be 0 to "
       "65535.\n",
       0, 0, 0},
      {"external_port_3 : websocket -1\n", false,
       "Error in config file: 'external_port_3 : websocket -1': a port number must be 0 to "
       "65535.\n",
       0, 0, 0},
      {"external_port_1 : telnet 99999999999\n", false,
       "Error in config file: 'external_port_1 : telnet 99999999999': a port number must be 0 to "
       "65535.\n",
       0, 0, 0},
      {"port number : 70000\n", false,
       "Error in config file: 'port number : 70000': a port number must be 0 to 65535.\n", 0, 0,
       0},
      {"port number : -4000\n", false,
       "Error in config file: 'port number : -4000': a port number must be 0 to 65535.\n", 0, 0,
       0},
      {"port number : 99999999999\n", false,
       "Error in config file: 'port number : 99999999999': a port number must be 0 to 65535.\n",
       0, 0, 0},
      {"port number : 65535\n", true, "", 0, PORT_TELNET, 65535},
      {"port number : 4000\nexternal_port_1 : telnet 5000\nexternal_port_2 : binary 4001\n", true,
       "Warning: external_port_1 already defined to be 'telnet 4000' by the line\n"
       "    'port number : 4000'; ignoring the line 'external_port_1 : telnet 5000'\n",
       0, PORT_TELNET, 4000},
      {"port number : 4000\nexternal_port_2 : binary 4001\n", true, "", 1, PORT_BINARY, 4001},
  };
  for (const auto &c : cases) {
    Loaded r = load(BASE + c.lines);
    EXPECT_EQ(r.ok, c.ok) << c.lines;
    EXPECT_EQ(r.out, c.message) << c.lines;
    // When the read fails the port table is not checked, and the zeros in those rows are only
    // fillers.
    if (!c.ok) continue;
    EXPECT_EQ(external_port[c.port].kind, c.kind) << c.lines;
    EXPECT_EQ(external_port[c.port].port, c.number) << c.lines;
    // Reading the configuration only records the port. No socket is opened yet, so the descriptor
    // stays -1.
    EXPECT_EQ(external_port[c.port].fd, -1) << c.lines;
  }
  ASSERT_TRUE(load(BASE + "external_port_5 : websocket 80\nwebsocket http dir : /srv/www\n").ok);
  EXPECT_STREQ(config_str[CFG_WEBSOCKET_HTTP_DIR], "/srv/www");
}

// A TLS line that could not take effect makes the read fail instead of leaving the port
// unencrypted without notice. That covers a missing key file, a port that is not defined, and port
// 1 when it comes from "port number".
TEST(Config, TlsLinesTakeEffectOrStopStartUp) {
  struct Case {
    std::string lines;
    bool ok;
    std::string message;
  } cases[] = {
      {"external_port_2 : telnet 4001\nexternal_port_2_tls : cert=etc/c.pem key=etc/k.pem\n", true,
       ""},
      {"external_port_2 : telnet 4001\nexternal_port_2_tls : cert=etc/c.pem\n", false,
       "Error in config file: 'external_port_2_tls' must read 'cert=<file> key=<file>', not "
       "'cert=etc/c.pem'.\n"},
      {"external_port_2_tls : cert=c key=k\n", false,
       "Error in config file: 'external_port_2_tls' is given but 'external_port_2' is not.\n"},
      {"port number : 4000\nexternal_port_1_tls : cert=c key=k\n", false,
       "Error in config file: 'external_port_1_tls' cannot be used when 'port number' defines "
       "port 1; define the port with 'external_port_1' instead.\n"},
  };
  for (const auto &c : cases) {
    Loaded r = load(BASE + c.lines);
    EXPECT_EQ(r.ok, c.ok) << c.lines;
    EXPECT_EQ(r.out, c.message) << c.lines;
  }
  // The loop ended on a text that fails, so the valid first row is loaded again before the port
  // table is checked.
  ASSERT_TRUE(load(BASE + cases[0].lines).ok);
  EXPECT_EQ(external_port[1].tls_cert, "etc/c.pem");
  EXPECT_EQ(external_port[1].tls_key, "etc/k.pem");
  // The certificate belongs to external_port_2, at index 1, and must not spill over to its
  // neighbour.
  EXPECT_EQ(external_port[0].tls_cert, "");
}

TEST(Config, ExternalCommandsFillTheirOwnEntry) {
  ASSERT_TRUE(load(BASE + "external_cmd_3 : /bin/echo hello\n").ok);
  for (int i = 0; i < NUM_EXTERNAL_CMDS; i++) {
    // Command numbers start at 1, so external_cmd_3 fills index 2. Entries without a line are
    // null, unlike unset strings, which are empty.
    if (i == 2) {
      ASSERT_NE(external_cmd[i], nullptr);
      EXPECT_STREQ(external_cmd[i], "/bin/echo hello");
    } else {
      EXPECT_EQ(external_cmd[i], nullptr) << i;
    }
  }
  // A second read starts from empty tables.
  ASSERT_TRUE(load(BASE + "external_cmd_100 : /bin/true\n").ok);
  // The entry from the previous load must be gone, which shows that the table is cleared and not
  // merely added to.
  EXPECT_EQ(external_cmd[2], nullptr);
  EXPECT_STREQ(external_cmd[99], "/bin/true");
}

TEST(Config, ListingMarksValuesThatDifferFromTheDefault) {
  ASSERT_TRUE(load(BASE + "time to reset : 10\n").ok);
  testing::internal::CaptureStdout();
  print_rc_table();
  std::string out = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // listing begins with the header and the first key.
  EXPECT_EQ(out.rfind("==== Runtime Config Table ====\ntime to clean up : 600\n", 0), 0u) << out;
  // The default is added only behind a changed value. The lines checked above and below keep their
  // defaults and carry no such note.
  EXPECT_NE(out.find("\ntime to reset : 10 # default: 900\n"), std::string::npos);
  // The listing follows the order of INT_FLAGS, where "display preload progress" and "enable mxp"
  // are neighbours.
  EXPECT_NE(out.find("\ntrace lpc instructions : 0\ndisplay preload progress : 1\nenable mxp"),
            std::string::npos);
  EXPECT_NE(out.find("enable msdp : 0\n==============================\n"), std::string::npos);
}

namespace {

// A signal handler is a plain function pointer and cannot capture anything, so it finds the pipe's
// write end through this global.
int handled_fd = -1;  // the interrupted child tells the test here

// Whether process pid waits in a read: the first field of its syscall file
// is the number of the call it is in.
bool waits_in_read(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return (in >> number) && number == SYS_read;
}

// A forked process, killed and reaped when the test leaves early.
struct child_t {
  pid_t pid = -1;
  ~child_t() {
    // The check is essential: kill() with -1 would signal every process the test may signal, and
    // with 0 its own process group.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

TEST(Config, AnInterruptedReadOfTheFileIsMadeAgain) {
  // The file is a pipe that the test writes only once start-up waits in a
  // read of it; a signal whose handler does not restart calls interrupts
  // that read, which is made again and reads the whole file.
  scratch_dir_t dir;
  const std::string path = dir.path() + "/config";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int handled[2];
  ASSERT_EQ(pipe(handled), 0);
  child_t child;
  child.pid = fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    handled_fd = handled[1];
    // Zeroed flags leave out SA_RESTART, so the kernel does not resume the read by itself and the
    // call fails with EINTR.
    struct sigaction sa = {};
    // The handler only calls write(), which is allowed in a signal handler, and its byte tells the
    // parent that the signal has been handled.
    sa.sa_handler = [](int) {
      char c = 1;
      (void)!write(handled_fd, &c, 1);
    };
    sigaction(SIGUSR1, &sa, nullptr);
    read_config(path.c_str());  // ends the process with -1 when it fails
    // 77 differs from the default of 900, so status 0 proves that the line was read, and 3 means
    // that start-up went on with another value. _exit() keeps the child from running the test
    // framework's exit code and the parent's destructors.
    _exit(CONFIG_INT(CFG_TIME_TO_RESET) == 77 ? 0 : 3);
  }
  // With the parent's copy closed, the child holds the only write end. If it dies, the read below
  // returns 0 instead of blocking for good.
  close(handled[1]);
  int out = open(path.c_str(), O_WRONLY);  // returns once the child has opened it
  ASSERT_GE(out, 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The signal must not be sent before the child blocks in its read, or there would be no call to
  // interrupt. The deadline keeps a child that never gets there from hanging the test.
  while (!waits_in_read(child.pid) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(waits_in_read(child.pid));
  kill(child.pid, SIGUSR1);
  char c;
  // Waits for the handler's byte before any text is written. Otherwise the data could reach the
  // read first and it would finish without being interrupted.
  ASSERT_EQ(read(handled[0], &c, 1), 1);
  const std::string text = BASE + "time to reset : 77\n";
  ASSERT_EQ(write(out, text.data(), text.size()), (ssize_t)text.size());
  // The reader sees the end of the file only once the write end is closed. Until then it would
  // keep waiting for more text.
  close(out);
  close(handled[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  // The child has been reaped, so its number may be given to another process, and the destructor
  // must no longer signal it.
  child.pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "255: start-up ended on the interrupted read";
}
