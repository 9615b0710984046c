local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

local function quicksort(a, lo, hi)
  while lo < hi do
    local p = a[(lo + hi) // 2]
    local i, j = lo, hi
    while i <= j do
      while a[i] < p do i = i + 1 end
      while a[j] > p do j = j - 1 end
      if i <= j then
        a[i], a[j] = a[j], a[i]
        i = i + 1
        j = j - 1
      end
    end
    if j - lo < hi - i then
      quicksort(a, lo, j)
      lo = i
    else
      quicksort(a, i, hi)
      hi = j
    end
  end
end

common.main("quicksort", 25000, function(n)
  local x, sum = 12345, 0
  for _ = 1, 8 do
    local a = {}
    for i = 0, n - 1 do
      x = common.lcg(x)
      a[i] = x
    end
    quicksort(a, 0, n - 1)
    for i = 0, n - 1 do sum = sum + a[i] * ((i & 7) + 1) end
  end
  return sum
end)
