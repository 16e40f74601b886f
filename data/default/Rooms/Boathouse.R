A long shed on stilts over the water, smelling of tar and wet rope. Punts and
flat-bottomed boats hang from the rafters and ~FBeels~RS slip between the piles
below. Old charts of the fen channels are nailed to the walls. The jetty leads
south to the ~FGCauseway~RS.
