local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

common.main("sort", 200000, function(n)
  local a, x, sum = {}, 12345, 0
  for i = 1, n do
    x = common.lcg(x)
    a[i] = x
  end
  table.sort(a)
  for i = 1, n do sum = sum + a[i] * (((i - 1) & 7) + 1) end
  return sum
end)
