-- Shared by the Lua benchmarks: times run(size) with os.clock and prints
--     BENCH <name> <checksum> <nanoseconds>
-- in the form the LPC benchmark world prints.  A second argument "build"
-- builds the input and skips run (checksum 0, time 0): the runner subtracts
-- its instructions, so the count is of run alone.
local M = {}

function M.main(name, default_size, run)
  local size = tonumber(arg[1]) or default_size
  if arg[2] == "build" then
    print(string.format("BENCH %s 0 0", name))
    return
  end
  local t0 = os.clock()
  local result = run(math.tointeger(size))
  local t1 = os.clock()
  print(string.format("BENCH %s %d %d", name, result, math.floor((t1 - t0) * 1e9)))
end

-- The same pseudo-random sequence as the LPC programs.
function M.lcg(x)
  return (x * 1103515245 + 12345) & 2147483647
end

-- The input of the pattern-matching benchmarks, as the LPC programs'
-- prepare() builds it: lines "user<i> <i*7 % 1000> room<i % 97> end".
function M.log_lines(default_size)
  local size = math.tointeger(tonumber(arg[1]) or default_size)
  local lines = {}
  for i = 0, size - 1 do
    lines[#lines + 1] = "user" .. i .. " " .. (i * 7 % 1000) .. " room" .. (i % 97) .. " end"
  end
  return lines
end

return M
