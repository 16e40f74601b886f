A raised road of packed earth and old timber runs through the heart of
Fenmarrow, a good yard above the water on either side. ~FGReeds~RS hiss in the
wind and lanterns on ~FYtall posts~RS mark the way. To the west the windows of
the ~FYAlehouse~RS glow; eastward the path slopes down to the still ~FTMere~RS,
and a jetty runs north to the ~FBBoathouse~RS.
