local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

local function add(a, b) return a + b end

common.main("local_calls", 100000, function(n)
  local sum = 0
  for i = 0, n - 1 do sum = add(sum, i) end
  return sum
end)
