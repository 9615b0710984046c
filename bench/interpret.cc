// The bytecode loop: a counting loop of 10^7 iterations and a call-heavy
// recursive function, assembled with the test bytecode builder.  Prints
// instructions (or calls) per second.
#include <benchmark/benchmark.h>

#include "../tests/unit/bytecode_builder.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "compiler/internal/compiler_utils.h"
#include "vm/internal/apply.h"
#include "vm/internal/simulate.h"

namespace {

struct Vm {
  Vm() {
    CONFIG_INT(CFG_HASH_TABLE_SIZE) = 4096;
    CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
    CONFIG_INT(CFG_MAX_ARRAY_SIZE) = 15000;
    init_strings();
    init_instrs();
    max_eval_cost = 0;  // no deadline: the benchmark decides how long it runs

    ProgramBuilder b("bench.c");
    // count(n) { int i; i = 0; while (i < n) i = i + 1; return i; }
    // 8 instructions per iteration.
    Code &count = b.function("count", 1, 1);
    count.op(F_CONST0).local_lvalue(1).op(F_VOID_ASSIGN);
    int test = count.forward(F_BRANCH);
    int body = count.here();
    count.local(1).op(F_CONST1).op(F_ADD).local_lvalue(1).op(F_VOID_ASSIGN);
    count.bind(test);
    count.local(1).local(0).back(F_BBRANCH_LT, body);
    count.local(1).op(F_RETURN);
    // fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
    Code &fib = b.function("fib", 1);
    fib.local(0).op(F_BYTE).u8(2).op(F_LT);
    int recurse = fib.forward(F_BRANCH_WHEN_ZERO);
    fib.local(0).op(F_RETURN);
    fib.bind(recurse);
    fib.local(0).op(F_CONST1).op(F_SUBTRACT).call(b.slot("fib"), 1);
    fib.local(0).op(F_BYTE).u8(2).op(F_SUBTRACT).call(b.slot("fib"), 1);
    fib.op(F_ADD).op(F_RETURN);
    ob = make_test_object(b.build(), "bench");
  }
  ~Vm() {
    destruct_test_object(ob);
    deinit_strings();
  }
  LPC_INT run(const char *fun, LPC_INT arg) {
    push_number(arg);
    svalue_t *ret = safe_apply(fun, ob, 1, ORIGIN_DRIVER);
    return ret ? ret->u.number : -1;
  }
  object_t *ob;
};

Vm &vm() {
  static Vm instance;
  return instance;
}

void BM_CountingLoop(benchmark::State &state) {
  const LPC_INT n = 10000000;
  for (auto _ : state) benchmark::DoNotOptimize(vm().run("count", n));
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(n) * 8 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CountingLoop)->Unit(benchmark::kMillisecond);

void BM_RecursiveCalls(benchmark::State &state) {
  const LPC_INT n = 25;
  // fib(25) makes 242785 calls of fib: 121393 leaves of 6 instructions, the
  // rest of 14.
  const double calls = 242785;
  const double instructions = 121393 * 6 + 121392 * 14;
  for (auto _ : state) benchmark::DoNotOptimize(vm().run("fib", n));
  state.counters["calls/s"] =
      benchmark::Counter(calls * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["instructions/s"] =
      benchmark::Counter(instructions * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecursiveCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
