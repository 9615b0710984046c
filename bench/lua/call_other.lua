local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

-- The other object: a table reached by name, as call_other reaches a function.
local adder = { add = function(a, b) return a + b end }

common.main("call_other", 100000, function(n)
  local sum = 0
  for i = 0, n - 1 do sum = adder.add(sum, i) end
  return sum
end)
