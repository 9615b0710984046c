local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

-- Built before the timed run, as the LPC program's prepare() does.
local lines = common.log_lines(100000)

common.main("regexp", 100000, function(n)
  local hits = 0
  for _, line in ipairs(lines) do
    if string.find(line, "^user%d*3 ") then hits = hits + 1 end
    if string.find(line, "room%d*7 end$") then hits = hits + 1 end
  end
  return hits
end)
