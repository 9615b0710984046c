local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

-- The object: a table built by its constructor, asked one question, dropped.
local Item = {}
Item.__index = Item
function Item.new() return setmetatable({ weight = 3, hits = 0 }, Item) end
function Item:query_weight() return self.weight end

common.main("clone_destruct", 100000, function(n)
  local sum = 0
  for i = 0, n - 1 do
    local ob = Item.new()
    sum = sum + ob:query_weight() + i % 7
    ob = nil
  end
  return sum
end)
