; An EXAMPLE netlink: a link to another talker, named after this file
; (this one is the link "Example"). Copy it to a file named after the other
; talker, e.g. Netlinks/Bogmoor.S, fill it in, and delete this one.
; Nothing here connects by itself: autoconnect is off, and the site, the
; password and the room are left out (remove the ";" in front of a key).

; The other talker's host and its netlink port (its netlink_port setting).
; Incoming link connections are taken only from hosts that some link file
; names here.
; site = localhost
netport = 2101

; The secret both talkers' files share; choose a long one. Without it the
; link cannot be verified.
; password =

; Whether the other talker's users may come in, and ours may go out.
incoming = yes
outgoing = yes

; Whether the link connects when this talker starts.
autoconnect = no

; The room whose look shows the link, and whose name the link's
; announcements give.
; room = Causeway

; How many of the other talker's users may visit at once; without this key
; the max_visitors setting of fenmarrow.s holds.
; max_visitors = 20

; Between two Fenmarrow talkers the link may go encrypted: both files say
; tls = yes, and each names the other talker's certificate by the
; fingerprint its log shows at startup ("TLS certificate tls.crt: sha256:...").
; A link to a talker of another kind stays without these keys.
; tls = yes
; fingerprint = sha256:...
