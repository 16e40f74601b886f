~FY~OLThe rules of Fenmarrow~RS
~FT 1.~RS Be kind to one another. Nobody here owes you their time.
~FT 2.~RS No harassment of any kind and no threats.
~FT 3.~RS Keep your language mild; the filter stars out the worst of it.
~FT 4.~RS Do not flood the rooms with repeated lines or endless banners.
~FT 5.~RS No advertising of other talkers or services without asking staff.
~FT 6.~RS One account each. Never give your password away: staff never ask for it.
~FT 7.~RS Staff decisions stand. Take a complaint to a Steward or the Reeve in private.
~FT 8.~RS Breaking the rules can get you muzzled or arrested or banned.
~FGEnjoy your stay in the fens.~RS
