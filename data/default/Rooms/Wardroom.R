~FMThe staff room.~RS A quiet loft above the alehouse with a long table, a
ledger of every arrest and banishment, and a window over the whole village.
Only staff may climb the stair. It leads back down to the ~FYAlehouse~RS.
