;; Fenmarrow settings
;; ==================
;; One setting a line: key = value. Keys may be written in any letter case;
;; lines that begin with a semicolon are comments. Ports and rank names are
;; read when the talker starts; the console's Reload Settings reads the file
;; again and moves a listener whose port has changed.

;; The telnet port users connect to. The command line's -port is overridden
;; by this line.
main_port = 2000

;; The port other talkers link to (netlinks), and the port of the small web
;; page listing who is on. The command line's -netport and -httpport are
;; overridden by these lines.
netlink_port = 2001
http_port = 2080

;; The same telnet and web service over TLS, for MUD clients (Mudlet,
;; tintin++ with #ssl, MUSHclient) and browsers: passwords then never cross
;; the network in clear. Remove a line to close that port.
tls_port = 2992
https_port = 2443

;; The certificate and its key, PEM files (paths relative to this
;; directory). When neither exists the talker makes a self-signed one for
;; its host name and logs its fingerprint. To use one from an authority,
;; point these at its files (certbot: fullchain.pem and privkey.pem); when
;; they are renewed, SIGHUP (systemctl reload) loads them for new
;; connections.
tls_certificate = tls.crt
tls_key = tls.key

;; The talker's name, shown in the status line, the ranks list and mail.
talker_name = Fenmarrow

;; The address forwarded mail comes from. Change it to one that is yours.
email_address = talker@localhost.invalid

;; How many users may be connected at once.
maxUsers = 100

;; How many visitors one netlink may bring in at once, so that one other
;; talker cannot take every place; a link file's own max_visitors overrides it.
max_visitors = 20

;; Idle users: after this many minutes without typing a user is warned, and
;; a minute later he is removed. Only users whose rank is at most
;; timeout_max_level are affected; staff may idle as long as they like.
;; Naming the lowest rank (Prisoner) switches the timeout off; a name that is
;; no rank at all makes it apply to everyone.
idle_user_timeout = 15
timeout_max_level = Fenwalker

;; Gatecrashing: whether anyone may walk into a private room uninvited, and
;; the lowest rank that may. That rank may also review other rooms.
allow_gatecrashing = YES
gatecrash_level = Warden

;; The swear filter (word list in Misc\Swears.S): MIN stars the words out,
;; MAX refuses the whole line, anything else switches it off. Staff of the
;; top rank can change it while the talker runs with .swban.
swear_ban = MIN

;; Accounts unused for this many days are deleted by .purge (unless .expire
;; has exempted them).
purge_period = 45

;; Log the machine's own address when the listeners open.
site_at_startup = YES

;; Whether netlinks connect at start-up is set in each file of Netlinks; this
;; key is kept only for older settings files.
autoconnect_netlinks = NO

;; Do not show a splash window when the console opens.
no_splashscreen = NO

;; The font .greet draws its banners in: a file of the Figlets folder named
;; without its .F ending (Marsh and Reed come with the talker), or (none).
figlet = Marsh

;; Mail forwarding: the relay that takes outgoing mail and its port, and the
;; envelope sender given to it (an address that names no real mailbox).
smtp_server = localhost
smtp_port = 25
mail_sender = talker@localhost.invalid
;; STARTTLS to the relay: opportunistic encrypts when the relay offers it,
;; required sends nothing unencrypted (and checks the relay's certificate
;; against the system's authorities), off never asks.
smtp_tls = opportunistic

;; How hard password hashes are to compute (yescrypt cost, 1 to 11). Higher
;; is safer against stolen user files but slows every logon; 5 takes about
;; 40 ms. Existing passwords keep the cost they were made with.
password_cost = 5

;; The public web pages leave out where users connect from and show their
;; e-mail addresses as "Hidden"; say yes to show them to everyone.
web_show_sites = no
web_show_email = no

;; How many web requests are served at once. One address may hold two of
;; them, and the last quarter is kept for addresses that hold none.
web_requests = 64

;; The most messages a mailbox and a room's message board hold. A writer who
;; finds one full is told so; deleting makes room again.
mailbox_max = 200
board_max = 100

;; The chat in the browser at /chat on the web port (its page is the files
;; of the Web folder, which you may restyle). A page elsewhere may open the
;; chat only when its origin is listed here, for example
;; web_chat_origins = https://example.org http://example.org:8080
web_chat = yes
web_chat_origins =

;; ICQ paging from the console: the program run with the ICQ number as its
;; one argument; its exit status 0 means the message was taken. Empty: no
;; paging ("Can't send message. ICQ is not available.").
pager_command =
