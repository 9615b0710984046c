local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

common.main("loop", 10000000, function(n)
  local sum = 0
  for i = 0, n do sum = sum + i end
  return sum
end)
