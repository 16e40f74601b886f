;; The rooms of Fenmarrow. Each room is a section from its [ROOM name] line
;; to [END ROOM]; a name is one word. The first room is the main room, where
;; everybody arrives. access is PUBLIC, PRIVATE or STAFF (staff ranks only);
;; fixed = YES stops .public and .private changing it. Under [Exits] list the
;; rooms one can walk to, one a line, and give every exit back as well.
;; Each room may have a description in Rooms\name.R.

[ROOM Causeway]
[Settings]
access = PUBLIC
fixed = NO
[Exits]
Alehouse
Mere
Boathouse
[END ROOM]

[ROOM Alehouse]
[Settings]
access = PUBLIC
fixed = NO
[Exits]
Causeway
Wardroom
[END ROOM]

[ROOM Mere]
[Settings]
access = PUBLIC
fixed = NO
[Exits]
Causeway
Reedbeds
[END ROOM]

[ROOM Reedbeds]
[Settings]
access = PUBLIC
fixed = NO
[Exits]
Mere
[END ROOM]

[ROOM Boathouse]
[Settings]
access = PUBLIC
fixed = NO
[Exits]
Causeway
[END ROOM]

[ROOM Wardroom]
[Settings]
access = STAFF
fixed = YES
[Exits]
Alehouse
[END ROOM]
