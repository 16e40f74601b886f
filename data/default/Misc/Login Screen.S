
~FG  #####  #####  #   #  #   #   ###   ####   ####    ###   #   #
~FG  #      #      ##  #  ## ##  #   #  #   #  #   #  #   #  #   #
~FG  ####   ####   # # #  # # #  #####  ####   ####   #   #  # # #
~FG  #      #      #  ##  #   #  #   #  #  #   #  #   #   #  ## ##
~FG  #      #####  #   #  #   #  #   #  #   #  #   #   ###   #   #

~FT       A talker among the reeds, the meres and the evening mist~RS

  Type the name you are known by (3 to 12 letters) and then your password.
  A name nobody has taken yet makes a new account: choose a password of
  letters and digits, at least three of them, and type it twice.

  Type ~FYwho~RS to see who is on, or ~FYquit~RS to leave.

