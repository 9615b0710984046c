local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

-- Built before the timed run, as the LPC program's prepare() does.
local lines = common.log_lines(100000)

common.main("sscanf", 100000, function(n)
  local sum = 0
  for _, line in ipairs(lines) do
    local name, a, b = line:match("^(.-) (%d+) room(%d+) end")
    if name then sum = sum + tonumber(a) + tonumber(b) + #name end
  end
  return sum
end)
