local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

-- The lines are built before the timed run, as the LPC program's prepare().
local size = math.tointeger(tonumber(arg[1]) or 100000)
local lines = {}
for i = 0, size - 1 do
  lines[#lines + 1] = "user" .. i .. " " .. (i * 7 % 1000) .. " room" .. (i % 97) .. " end"
end

common.main("regexp", 100000, function(n)
  local hits = 0
  for _, line in ipairs(lines) do
    if string.find(line, "^user%d*3 ") then hits = hits + 1 end
    if string.find(line, "room%d*7 end$") then hits = hits + 1 end
  end
  return hits
end)
