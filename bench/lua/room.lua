local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

-- A room as a list of objects; arriving calls init in each of them, leaving
-- takes the mover out of the list it is in.
local function new_item() return { hits = 0, init = function(self) self.hits = self.hits + 1 end } end

local room, other = { new_item() }, { new_item() }
room.contents, other.contents = {}, {}
local items = {}
for i = 1, 1000 do
  local ob = new_item()
  items[i] = ob
  room.contents[#room.contents + 1] = ob
end
local mover = { where = nil }

local function move(dest)
  local from = mover.where
  if from then
    for i = 1, #from.contents do
      if from.contents[i] == mover then table.remove(from.contents, i) break end
    end
  end
  dest[1]:init()
  for _, ob in ipairs(dest.contents) do ob:init() end
  dest.contents[#dest.contents + 1] = mover
  mover.where = dest
end

common.main("room", 1000, function(n)
  for _ = 1, n do
    move(room)
    move(other)
  end
  local sum = 0
  for _, ob in ipairs(items) do sum = sum + ob.hits end
  return sum
end)
