"""Reference conversion of a cascade file into the detector table, written
from the table's rules independently of fcxmodel. Usage:
ZfdReference.py IN.xml OUT.bin [COMPARE.bin] - with COMPARE, exits 1 unless
the two tables are equal byte for byte."""
import sys, struct, math
import xml.etree.ElementTree as ET
def rnd(x): return int(math.floor(abs(x)+0.5))*(1 if x>=0 else -1)
def nums(e): return [float(t) for t in e.text.split()]
root=ET.parse(sys.argv[1]).getroot()
c=root.find('cascade')
W=int(c.find('width').text); H=int(c.find('height').text)
feats=[]
for f in c.find('features').findall('_'):
    assert f.find('tilted') is None or int(f.find('tilted').text)==0
    feats.append([nums(r) for r in f.find('rects').findall('_')])
def classify(rs):
    R=[tuple(int(v) for v in r[:4])+(r[4],) for r in rs]
    x0,y0,w0,h0,a=R[0]; assert a==-1
    if len(R)==2:
        x1,y1,w1,h1,b=R[1]
        if b==2:
            if h1==h0 and w1*2==w0 and y1==y0: return 1,[(x0,y0,w0,h0),(x0,y0,w1,h0)], x1!=x0
            if w1==w0 and h1*2==h0 and x1==x0: return 1,[(x0,y0,w0,h0),(x0,y0,w0,h1)], y1!=y0
        if b==3:
            if h1==h0 and w1*3==w0 and y1==y0: return (2 if x1==x0+w1 else 5),[R[0][:4],R[1][:4]],False
            if w1==w0 and h1*3==h0 and x1==x0: return (2 if y1==y0+h1 else 5),[R[0][:4],R[1][:4]],False
    if len(R)==3:
        x1,y1,w1,h1,b=R[1]; x2,y2,w2,h2,c2=R[2]
        if b==2 and c2==2 and w1*2==w0 and h1*2==h0 and w2==w1 and h2==h1:
            q={(x1-x0,y1-y0),(x2-x0,y2-y0)}
            tl=(0,0); br=(w1,h1); tr=(w1,0); bl=(0,h1)
            if q=={tl,br}: return 3,[(x0,y0,w0,h0),(x0,y0,w1,h1),(x0+w1,y0+h1,w1,h1)],False
            if q=={tr,bl}: return 3,[(x0,y0,w0,h0),(x0,y0,w1,h1),(x0+w1,y0+h1,w1,h1)],True
    raise SystemExit('unsupported feature %r'%(rs,))
out=b''
stages=c.find('stages').findall('_')
body=b''; nfeat=0
for st in stages:
    t=float(st.find('stageThreshold').text)
    recs=[]
    for wc in st.find('weakClassifiers').findall('_'):
        n=nums(wc.find('internalNodes')); l=nums(wc.find('leafValues'))
        assert len(n)==4 and len(l)==2
        kind,rects,neg=classify(feats[int(n[2])])
        X=rnd(n[3]*2**28); L,Rr=rnd(l[0]*2**20),rnd(l[1]*2**20)
        if neg: X=1-X; L,Rr=Rr,L
        b=b''.join(struct.pack('<4B',*r) for r in rects)
        b+=struct.pack('<48i',*([L]*24+[Rr]*24))+struct.pack('<2i',X-394256384,2048)
        recs.append((kind,b))
    counts=[sum(1 for k,_ in recs if k==i) for i in range(1,7)]
    body+=struct.pack('<8i',len(recs),*counts,rnd(t*2**20)+357)
    for i in range(1,7):
        for k,b in recs:
            if k==i: body+=b
    nfeat+=len(recs)
areas=b''.join(struct.pack('<q',rnd((W-2)*1.2**k)**2) for k in range(9,-1,-1))
size=20+len(areas)+len(body)
out=struct.pack('<5i',size,len(stages),10,W,H)+areas+body
open(sys.argv[2],'wb').write(out)
print(len(stages), nfeat, size)
if len(sys.argv) > 3:
    other = open(sys.argv[3], 'rb').read()
    if other != out:
        diff = next((i for i in range(min(len(out), len(other))) if out[i] != other[i]), min(len(out), len(other)))
        print('tables differ at byte %d (sizes %d, %d)' % (diff, len(out), len(other)))
        sys.exit(1)
    print('tables equal')
