# The substitutions of qov::repl::Masker::Mask for the benchmark's fixed computer (home /Users/alice, names alice
# and Wonderland, host names Alices-MacBook-Pro and dev), for: perl -CSD -p bench/mask.pl <text>
s/\bsk-(?:ant-|proj-)?[A-Za-z0-9_-]{12,}|\b(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{10,}|\bgh[pousr]_[A-Za-z0-9]{20,}|\bxox[abprs]-[A-Za-z0-9-]{10,}|\bAKIA[A-Z0-9]{16}\b|\bAIza[A-Za-z0-9_-]{30,}|\bre_[A-Za-z0-9_]{20,}|\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]+|(?i:bearer)\s+[A-Za-z0-9._-]{16,}/(a key, hidden)/g;
s/\b[\w.%+-]+@(?:[^\W_]|[.-])+\.[^\W\d_]{2,}\b/(an e-mail address)/g;
s{(?:[A-Za-z]:|~)?[/\\][^\s"'`]*[/\\]data[/\\](?:assistant_workspaces|deploy_stage)[/\\][^/\\\s]+[/\\][^/\\\s]+[/\\]?}{}g;
s{"(?:/Users/alice|~)[/\\]Qov ?Projects[/\\][^/\\\r\n"'`]+[/\\]?"}{the project folder}g;
s{'(?:/Users/alice|~)[/\\]Qov ?Projects[/\\][^/\\\r\n"'`]+[/\\]?'}{the project folder}g;
s{(?:/Users/alice|~)[/\\]Qov ?Projects[/\\](?:[^/\\\r\n"'`:]+(?=[/\\])|[^/\\\s"'`]+)[/\\]?}{}g;
s{/Users/alice(?![\w-])}{~}g;
s{(?<![\w:/])(?:(?:/Users|/Volumes|/private|/var/folders|/tmp|/opt/homebrew|/home)/[^\s"'`)\]]+|~[/\\][^\s"'`)\]]*|\b[A-Za-z]:\\[^\s"'`)\]]+)}{(a file on this computer)}g;
s{(^|[^\w/])/Users\b}{$1(a file on this computer)}g;
s{(?<!\w)Alices\-MacBook\-Pro(?!\w)}{this computer}gi;
s{(?<!\w)dev(?!\w)}{this computer}gi;
s{(?<!\w)alice(?!\w)}{you}gi;
s{(?<!\w)Wonderland(?!\w)}{you}gi;
