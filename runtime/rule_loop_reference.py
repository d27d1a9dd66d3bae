# The rule loop of rule_loop_bench as CPython runs it, a call per iteration,
# for measuring both side by side: python3 runtime/rule_loop_reference.py
import time
def step(st):
    st[0] += 1
    st[1] = st[1] + st[0] * 2 - 1
    return st[0] < 10_000_000
st=[0,0]
t=time.perf_counter()
while step(st): pass
print((time.perf_counter()-t)/1e7*1e9, "ns/iter")
