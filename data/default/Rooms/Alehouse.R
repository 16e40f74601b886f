A low room of black beams and whitewash, warm with peat smoke. Benches stand
round a ~FRcrackling hearth~RS and the landlord keeps a barrel of ~FYmarsh ale~RS
that nobody from outside the fens can finish. A narrow stair behind the bar
climbs to the ~FMWardroom~RS; the door opens back onto the ~FGCauseway~RS.
