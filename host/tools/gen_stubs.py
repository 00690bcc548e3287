import re,sys
def decls(path):
    txt=open(path).read()
    txt=re.sub(r'/\*.*?\*/','',txt,flags=re.S)
    txt=re.sub(r'#.*','',txt)
    out=[]
    for m in re.finditer(r'([A-Za-z_][\w \*]*?)\b([a-z_][a-z0-9_]*)\s*\(([^;{}]*?)\)\s*;',txt):
        ret,name,args=m.group(1).strip(),m.group(2),m.group(3)
        if ret.startswith('typedef') or '(' in ret: continue
        out.append((ret,name,args))
    return out
for h in sys.argv[1:]:
    for ret,name,args in decls(h):
        body='' if ret=='void' else ' return {};'
        print(f'{ret} {name}({args}) {{{body}}}')
