// A second listener.
inherit "/test/helpers/introspect/listener";
