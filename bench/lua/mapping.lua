local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

common.main("mapping", 200000, function(n)
  local m, sum, count = {}, 0, 0
  for i = 0, n - 1 do m["k" .. i] = i end
  for i = 0, n - 1 do sum = sum + m["k" .. i] end
  for _ in pairs(m) do count = count + 1 end
  return sum + count
end)
