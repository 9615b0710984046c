// Objects in the world: moving with the "init" protocol, light, present,
// inventories and the message efuns, in a small world of rooms, a player,
// a monster and items (fixtures in helpers/world).
#include <test.h>

#define THING "/test/helpers/world/thing"
#define ACTOR "/test/helpers/world/actor"
#define LOG "/test/helpers/world/log"

object make(string name) {
  object ob = clone_object(THING);
  ob->setup(name);
  return ob;
}

object make_living(string name) {
  object ob = make(name);
  ob->live();
  return ob;
}

void test_init_order() {
  object room = make("room"), sword = make("sword");
  object monster = make_living("monster"), player = make_living("player");
  sword->move(room);
  monster->move(room);
  LOG->take();
  player->move(room);
  // The room first, then the inventory newest first: the monster both ways,
  // the sword with the player as this_player().
  EXPECT_EQ(({ "room.init tp=player", "player.init tp=monster", "monster.init tp=player",
               "sword.init tp=player" }), LOG->take());
  // A thing arriving in a living's inventory meets each living once,
  // including the container.
  make("coin")->move(player);
  EXPECT_EQ(({ "coin.init tp=player" }), LOG->take());
  // enable_commands() calls init with the surroundings, the object as
  // this_player().
  sword->live();
  EXPECT_EQ(({ "room.init tp=sword", "sword.init tp=player", "player.init tp=sword",
               "sword.init tp=monster", "monster.init tp=sword" }), LOG->take());
}

void test_move_errors() {
  object room = make("room"), bag = make("bag"), box = make("box");
  bag->move(room);
  box->move(bag);
  EXPECT_ERROR("Can't move object inside itself.", bag->move(bag));
  EXPECT_ERROR("Can't move object inside itself.", bag->move(box));
  EXPECT_ERROR("move_object failed: could not find destination", bag->move("/no/such/room"));
  object gone = make("gone");
  destruct(gone);
  EXPECT_ERROR("Bad argument 1 to move_object()\nExpected: string or object Got: 0.", bag->move(gone));
  // A destination by name is loaded.
  bag->move("/test/helpers/world/log");
  EXPECT_EQ(find_object("/test/helpers/world/log"), environment(bag));
}

void test_light() {
  object room1 = make("room1"), room2 = make("room2"), bag = make("bag"), lamp = make("lamp");
  bag->move(room2);
  lamp->move(room1);
  EXPECT_EQ(3, lamp->light(3));
  EXPECT_EQ(3, room1->light(0));
  lamp->move(bag);
  EXPECT_EQ(0, room1->light(0));
  EXPECT_EQ(3, room2->light(0));
  EXPECT_EQ(3, bag->light(0));  // the outermost environment's light
  EXPECT_EQ(1, lamp->light(-2));
  EXPECT_EQ(1, room2->light(0));
}

void test_present() {
  object room = make("room"), shield = make("shield"), player = make("player");
  object *swords = ({ make("sword"), make("sword"), make("sword") });
  foreach (object s in swords) s->move(room);
  shield->move(room);
  player->move(room);
  // The inventory is newest first: swords[2], swords[1], swords[0].
  EXPECT_EQ(swords[1], present("sword 2", room));
  EXPECT_EQ(swords[2], present("sword 1", room));
  EXPECT_EQ(swords[2], present("sword 0", room));
  EXPECT_EQ(swords[0], present("sword 3", room));
  EXPECT_EQ(0, present("sword 4", room));
  EXPECT_EQ(shield, present(shield, room));
  EXPECT_EQ(0, present(room, room));
  // Around an object: its environment answers for itself, objects beside it
  // are found by id or by object.
  EXPECT_EQ(room, player->present_here("room", 0));
  EXPECT_EQ(shield, player->present_here("shield", 0));
  EXPECT_EQ(swords[0], player->present_here(swords[0], 0));
  EXPECT_EQ(0, player->present_here("dragon", 0));
}

void test_inventories() {
  object room = make("room"), a = make("a"), b = make("b"), c = make("c");
  EXPECT_EQ(({}), all_inventory(room));
  EXPECT_EQ(({}), deep_inventory(room));
  a->move(room);
  c->move(room);
  b->move(a);
  EXPECT_EQ(({ c, a }), all_inventory(room));
  EXPECT_EQ(({ c, a, b }), deep_inventory(room));
  EXPECT_EQ(({ room, c, a, b }), deep_inventory(({ room })));
  EXPECT_EQ(({ c, b }), deep_inventory(room, (: $1 == $(a) ? 3 : 1 :)));
  EXPECT_EQ(({ a }), deep_inventory(room, (: $1 == $(a) ? 2 : 0 :)));
  EXPECT_EQ(c, first_inventory(room));
  EXPECT_EQ(a, next_inventory(c));
  EXPECT_EQ(0, next_inventory(a));
  EXPECT_EQ(room, a->env());
  EXPECT_EQ(a, environment(b));
  EXPECT_EQ(0, environment(room));
}

void test_say_tell_and_shout() {
  object room = make("room"), player = make_living("player"), monster = make_living("monster");
  object pet = make_living("pet"), rock = make("rock"), other = make_living("other");
  object elsewhere = make("elsewhere");
  player->move(room);
  monster->move(room);
  rock->move(room);
  pet->move(player);
  other->move(elsewhere);
  // The speaker's environment (not living), the speaker and non-livings
  // hear nothing.
  player->say_it("hi\n", 0);
  EXPECT_EQ(({ "hi\n" }), monster->take_heard());
  EXPECT_EQ(({ "hi\n" }), pet->take_heard());
  EXPECT_EQ(({}), player->take_heard());
  EXPECT_EQ(({}), rock->take_heard());
  EXPECT_EQ(({}), room->take_heard());
  player->say_it("psst\n", monster);
  EXPECT_EQ(({}), monster->take_heard());
  EXPECT_EQ(({ "psst\n" }), pet->take_heard());

  tell_room(room, 42, ({ player }));
  tell_room(room, "ping\n");
  EXPECT_EQ(({ "42", "ping\n" }), monster->take_heard());
  EXPECT_EQ(({ "ping\n" }), player->take_heard());
  EXPECT_EQ(({}), rock->take_heard());
  EXPECT_ERROR("Bad argument 1 to tell_room()", tell_room("/no/such/room", "x"));

  tell_object(rock, "to the rock\n");
  EXPECT_EQ(({ "to the rock\n" }), rock->take_heard());

  // shout: livings with an environment except the command giver, which
  // the latest enable_commands() made the shouter.
  object shouter = make_living("shouter");
  shouter->move(room);
  shouter->shout_it("all\n");
  EXPECT_EQ(({ "all\n" }), monster->take_heard());
  EXPECT_EQ(({ "all\n" }), other->take_heard());
  EXPECT_EQ(({}), rock->take_heard());
  EXPECT_EQ(({ "all\n" }), player->take_heard());
  EXPECT_EQ(({}), shouter->take_heard());
  EXPECT_EQ(({}), elsewhere->take_heard());
}

void test_message_and_write() {
  object room = make("room"), player = make_living("player"), rock = make("rock");
  object monster = make_living("monster");
  player->move(room);
  rock->move(room);
  monster->move(room);
  // A room is not living: the message goes one level down to its livings.
  message("combat", "boom", room, monster);
  EXPECT_EQ(({ ({ "combat", "boom" }) }), player->take_received());
  EXPECT_EQ(({}), monster->take_received());
  EXPECT_EQ(({}), rock->take_received());
  message("say", ({ 1 }), ({ player, monster }));
  EXPECT_EQ(({ ({ "say", ({ 1 }) }) }), monster->take_received());
  mixed five = 5;
  EXPECT_ERROR("Bad argument 3 to message()\nExpected: string or array or object Got: 5.",
               message("x", "y", five));

}

void test_hidden_objects() {
  object room = make("room"), box = make("box"), gem = make("gem"), coin = make("coin");
  object seer = make("seer"), blind = make("blind"), ghost = make_living("ghost");
  box->move(room);
  gem->move(box);
  coin->move(room);
  ghost->move(box);
  ghost->name_me("ghost");
  seer->set_seer(1);
  // The master lets only seers hide and see hidden objects.
  box->hide(1);
  EXPECT_EQ(({ ({ coin, box }), ({ coin, box, ghost, gem }), 0, 0 }), box->look_at(room));
  box->set_seer(1);
  box->hide(1);
  EXPECT_EQ(({ ({ coin }), ({ coin }), 0, 0 }), blind->look_at(room));
  EXPECT_EQ(({ ({ coin, box }), ({ coin, box, ghost, gem }), 0, 0 }), seer->look_at(room));
  EXPECT_EQ(({ ({ ghost, gem }), ({ ghost, gem }), gem, room }), seer->look_at(box));
  EXPECT_EQ(0, blind->look_at(ghost)[3]);
  EXPECT_EQ(box, seer->look_at(ghost)[3]);
  ghost->set_seer(1);
  ghost->hide(1);
  EXPECT_EQ(0, blind->find("ghost"));
  EXPECT_EQ(ghost, seer->find("ghost"));
  box->hide(0);
  EXPECT_EQ(({ coin, box }), blind->look_at(room)[0]);
}

// A deep_inventory filter: when it meets trigger it moves victim to dest
// (destructs it when dest is 0); it takes every object.
int move_when(object trigger, object victim, object dest, object met) {
  if (met == trigger) {
    if (dest) victim->move(dest);
    else destruct(victim);
  }
  return 1;
}

void test_deep_inventory_whose_filter_changes_the_inventory() {
  // Each row: which of the room's A, C, D the filter acts on when it meets
  // A, and where it sends it (0: destructs it).  Another room holds X.
  // The walk goes on along the room's inventory as it stood: an object
  // gone when reached is skipped, and nothing of the other room is listed.
  foreach (mixed *c in ({ ({ "C", 1, ({ "A", "D" }) }), ({ "C", 0, ({ "A", "D" }) }),
                         ({ "A", 1, ({ "A", "C", "D" }) }), ({ "D", 0, ({ "A", "C" }) }) })) {
    object room = make("room"), other = make("other");
    make("X")->move(other);
    mapping inv = ([]);
    foreach (string n in ({ "D", "C", "A" })) {
      inv[n] = make(n);
      inv[n]->move(room);
    }
    object *got = deep_inventory(room, (: move_when, inv["A"], inv[c[0]], c[1] ? other : 0 :));
    EXPECT_EQ(({ c[0], c[1], c[2] }), ({ c[0], c[1], map(got, (: $1->query_name() :)) }));
  }
}

void test_walks_that_call_lpc_keep_to_the_inventory() {
  // A leaves for another room when asked its id, told something or given
  // an init; the walk goes on where it was, not in A's new surroundings.
  object room = make("room"), other = make("other"), x = make_living("gem"), a = make_living("a");
  object c = make_living("c"), d = make_living("gem");
  x->move(other);
  d->move(room);
  c->move(room);
  a->move(room);
  a->wander_when_asked(other);
  EXPECT_EQ(d, present("gem", room));
  a->move(room);
  a->wander_when_asked(other);
  x->take_heard();
  tell_room(room, "hi\n");
  EXPECT_EQ(({ ({ "hi\n" }), ({ "hi\n" }), ({ "hi\n" }), ({}) }),
            ({ a->take_heard(), c->take_heard(), d->take_heard(), x->take_heard() }));
  // enable_commands() gives each thing it holds an init.
  object holder = make("holder"), b = make("b"), e = make("e"), away = make("away");
  e->move(holder);
  b->move(holder);
  b->wander_when_asked(away);
  LOG->take();
  holder->live();
  EXPECT_EQ(({ "b.init tp=holder", "e.init tp=holder" }), LOG->take());
}

string *tests() {
  return ({ "test_init_order", "test_move_errors", "test_light", "test_present", "test_inventories",
            "test_say_tell_and_shout", "test_message_and_write", "test_hidden_objects",
            "test_deep_inventory_whose_filter_changes_the_inventory",
            "test_walks_that_call_lpc_keep_to_the_inventory" });
}
