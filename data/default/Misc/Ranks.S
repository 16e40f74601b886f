Prisoner
Newcomer
Fenwalker
Warden
Steward
Reeve
