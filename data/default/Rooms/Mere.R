The causeway ends at a broad sheet of ~FTgrey water~RS so still that it holds
the whole sky. Herons stand in the shallows pretending to be posts. A duckboard
path wanders south into the ~FGReedbeds~RS; the ~FYCauseway~RS climbs away west.
