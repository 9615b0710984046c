local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

-- The lines are built before the timed run, as the LPC program's prepare().
local size = math.tointeger(tonumber(arg[1]) or 100000)
local lines = {}
for i = 0, size - 1 do
  lines[#lines + 1] = "user" .. i .. " " .. (i * 7 % 1000) .. " room" .. (i % 97) .. " end"
end

common.main("sscanf", 100000, function(n)
  local sum = 0
  for _, line in ipairs(lines) do
    local name, a, b = line:match("^(.-) (%d+) room(%d+) end")
    if name then sum = sum + tonumber(a) + tonumber(b) + #name end
  end
  return sum
end)
