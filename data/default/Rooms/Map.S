
            ~FTThe village of Fenmarrow~RS

                       ~FB[ Boathouse ]~RS
                             |
   ~FY[ Alehouse ]~RS ------- ~FG[ Causeway ]~RS ------- ~FT[ Mere ]~RS
        |                                       |
   ~FM[ Wardroom ]~RS                            ~FG[ Reedbeds ]~RS
    (staff only)

